/*
 * Takes the status mutex, serves the endpoint and starts the monitor in that order, stopping at
 * the first failure with m_ok still false.
 */
#include "csmtest/CsmTestKit.h"

#include "csm/Csm.h"
#include "utl/UtlNames.h"

#include <gtest/gtest.h>

CsmTestPlayer::CsmTestPlayer(const std::string& instance)
{
    if (m_status.init(utlGlobalObjectName("plr_" + instance + "_status")) != 0) {
        ADD_FAILURE() << "the status mutex of " << instance << " cannot be made";
        return;
    }
    m_status.lock();
    m_locked = true;
    csmSetPollIntervalMs(50);
    if (ipcServerInit(&m_server, utlObjectName("plr_" + instance), csmDecode) != 0) {
        ADD_FAILURE() << "the endpoint of " << instance << " cannot be served";
        return;
    }
    if (csmInit(instance) != 0) {
        ADD_FAILURE() << "the state monitor does not start for " << instance;
        return;
    }
    m_ok = true;
}

CsmTestPlayer::~CsmTestPlayer()
{
    if (m_server)
        ipcServerFini(&m_server);
    // Tracked apart from m_ok, because a later step can fail when the mutex is already locked.
    if (m_locked)
        m_status.unlock();
}
