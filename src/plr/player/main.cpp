// QV-Player: the player of one emulator instance.
#include "plr/process/PlrMain.h"

int main(int argc, char** argv) { return plrMain(argc, argv); }
