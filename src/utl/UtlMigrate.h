#pragma once
// Migration of an instance's data disk from VDI or VHD to VHDX.
//
// The instance folder is <data dir>/Engine/<instance>. The disk "Data.vdi"
// (else "Data.vhd") is converted to "Data.vhdx" with the runtime's manager
// "KrelVMMgr" of the install directory, the new disk gets the old disk's
// identifier, and the machine file <instance>.krel is rewritten to name it.
// For an image's base instance ("Pie64") the pristine disk "Data_orig.*" and
// the machine template "Android.krel.in" follow.
//
// The old disk is deleted only after the tool succeeded, the new disk exists
// and the machine file naming it was written and read back; any failure
// leaves the old disk and machine file as they were and removes the half-made
// new disk. A conversion needs free space of 1.1 times the disk's size on the
// data directory's volume. The runtime's service is stopped before the disk
// is touched.
//
// Blocks for as long as the tool runs (up to the tool wait per run, three
// runs at most): call it from a thread of its own. It never throws.

#include <string>

// How long one run of the tool may take before it is ended (30 minutes).
inline constexpr int UTL_MIGRATE_TOOL_WAIT_MS = 1800000;

// 0 when the disk was migrated or needed no migration; otherwise the XERR of
// the step that stopped it (XERR_NOSPC for too little free space, XERR_INVAL
// for an instance name that is not a plain folder name or a machine file that
// does not parse, XERR_IO for a tool or file failure).
int utlMigrateDataDiskToVhdx(const std::string& instance);

// Tests only: shortens the tool wait (0 restores the default).
void utlSetMigrateToolWaitMsForTest(int ms);
