#pragma once
// The gallery's uploads to the video account (MediaGalleryBackend's
// uploadMoments, uploadZintraMoment and getVideoInfo): the video record, the
// file as one multipart request to the record's https upload address, the
// comment that marks the file uploaded, and the poll of the record's state
// until the portal has published it.
//
// An upload that can go no further ends with the failure status in the
// gallery window and the item no longer publishing (the gallery then offers
// it again); the file and its comment stay as they were. The poll asks every
// two seconds while the portal names another state; after a failed request
// it waits twice as long as the time before (up to a minute). One poll a
// video at a time; none once the account is signed out.

#include "plr/rec/PlrScreenRecord.h"

#include <string>

// The comment of an uploaded video: the file's comment (a JSON object) with
// "uploadStatus" "true" and "videoId"; a comment that is missing or no JSON
// object, or lacks "mode", gets the kind ("mode": "moments" or
// "fullRecording") the gallery's scan needs. Compact JSON.
std::string plrUploadedComment(const PlrMetadata& metadata, const std::string& videoId, bool isMoment);

// The poll's pause after a state other than "Published", in milliseconds
// (2000); the first pause after a failed request is the same, each further
// one doubles it. Tests shorten it; 0 restores it.
void plrSetUploadPollPauseForTest(int ms);
// Forgets the running polls (a test's gallery is gone).
void plrResetUploadsForTest();
