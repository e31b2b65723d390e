#pragma once
// What follows a finished moment or recording: the video's comment (the
// "mode" the gallery sorts it by; the recorder writes it as it makes the
// file, and a file that lacks it gets it here), its place in the gallery,
// the automatic upload of a moment, the side bar's loader and pop-up, the
// statistics; and the save of a one-file recording once its writer has
// ended. The player's back end calls these from the slots of the
// recorder's signals; the ffmpeg work runs on workers. A video not saved,
// or not whole, is told to the user one way (plrTellNotSaved), and one the
// way out cut at the next start.

#include <QString>

#include <string>

class PlrScreenRecord;

// A finished moment (momentCompleted; GUI thread). Without its file the
// side bar's loader stops and "Your moment could not be saved." Otherwise
// it joins the gallery (which opens on its moments tab next), and a worker
// writes its comment; then the loader ends with "Your moment is saved."
// naming the file (and its folder to open), and, with automatic uploads on
// ("kbo.feature.auto_upload_zintra_moments") and the account signed in,
// the worker uploads it.
void plrCompleteMoment(PlrScreenRecord& recorder, int momentId, const std::string& path);
// A saved recording (recordCompleted; GUI thread). Without its file (empty:
// nothing was saved) "Your video could not be saved." Otherwise the gallery
// opens on its recordings tab next, and a worker logs its metadata, writes
// its comment and reads its length; then, on the GUI thread, "Your video is
// saved." by the side bar's media button, the gallery item and the
// statistics "recording_stopped".
void plrCompleteRecording(PlrScreenRecord& recorder, const std::string& path);
// A one-file recording whose writer has ended (recordStopped): saved on
// the global thread pool unless already taken (the way out may have);
// whether this call took it (recordCompleted then follows).
bool plrSaveStoppedRecording(PlrScreenRecord& recorder);

// The one way the user learns that a video was not saved, or not whole,
// whatever stopped it (ffmpeg, the disk, a link put in a file's place, the
// way out): the toast over the game with text; with the part that was
// saved, its name and its folder to open, as a saved video's. Any thread
// (queued: after the events already posted).
void plrTellNotSaved(const QString& text, const std::string& savedPart = {}, bool queued = false);

// The way out finished the last recording short (cut, or not saved, as the
// player closed with its window gone): a note in the instance's folder
// ("LastRecordingCut.txt", holding the saved part's path, empty when none)
// for the next start. Logged when it cannot be written.
void plrNoteRecordingCut(const std::string& savedPart);
// When the main window shows: the last exit's note, if there is one, is
// removed and told (plrTellNotSaved): "Your last recording was cut short
// when KestraBox closed." with the part saved when it is still a video of
// the recordings folder, else "Your last recording was not saved: KestraBox
// closed before it was finished.". A note that is not a small file is
// removed (a link itself) and not told. Any thread; told once.
void plrTellRecordingCutAtLastExit();
