#pragma once
// The rule files of the machine: the list of current files from the cloud,
// their downloads into the rules folder (one copy for every instance), the
// metadata file that names where they came from, and the installed rules.
//
// "grm_metadata.json" is read and written only under the machine-wide
// named mutex "KboGrmShm_" + version + "_" + edition (a lock file held with
// flock: the kernel frees it when a holder dies). The metadata names new
// addresses only once both rule files are saved, so a failed download is
// fetched again at the next start. A download or a body that does not parse
// leaves the stored files and the installed rules as they were.

#include <boost/json/fwd.hpp>

#include <string>

// The metadata lock's name.
std::string grmMetadataLockName();
// How long a reader or writer of the metadata waits for the lock; after
// that it goes on without the metadata (logged).
inline constexpr int GRM_METADATA_LOCK_TIMEOUT_MS = 5000;

// Reads the stored addresses; both stay empty when the file is missing or
// unreadable (a file that does not parse is deleted).
void grmReadFromMetadata(std::string& translationsUrl, std::string& requirementsUrl);
// Writes both addresses (save-file: written whole or not at all). True when committed.
bool grmSaveMetadata(const std::string& translationsUrl, const std::string& requirementsUrl);

// Asks the cloud for the list of current files ("/grm/files" under
// kbo.kestrabox_cloud_url); returns at once. The reply fetches what changed,
// or installs the local files.
void grmGetFromCloudAsync();
// The reply of the file list, with the addresses the metadata held (cloud worker).
void grmOnFileListReceived(int error, const std::string& body, const std::string& storedTranslationsUrl,
    const std::string& storedRequirementsUrl);

// Parses both documents (grmParseDocument) into a fresh rule data and
// installs it. 0, or non-zero with the installed rules unchanged (logged).
int grmUpdate(const boost::json::value& translations, const boost::json::value& requirements);
// grmUpdate on the files of the rules folder; -1 when one is missing or not JSON.
int grmLoadFromFile();
// Writes both documents into the rules folder (each through a save-file, in
// the xjsonPrettyPrint layout); the requirements are not written when the
// translations fail. True when both are.
bool grmSaveDataToFile(const boost::json::value& translations, const boost::json::value& requirements);

// Whether the stored file exists, is JSON and parses; its document (null
// when it is not JSON) goes to document when given.
bool grmIsTranslationsFileValid(boost::json::value* document = nullptr);
bool grmIsRequirementsFileValid(boost::json::value* document = nullptr);
