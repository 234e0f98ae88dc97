// The receive thread of a channel whose source is another station: log in, ask for one of its
// channels, and hand every stream byte to the channel's stream parser.
#pragma once

#include "platform/WinTypes.h"

DWORD RemoteStreamThreadProc(void* channel);

// The number this station drew at start-up, sent with every login (the main window sets it).
void SetStationLoginNumber(DWORD number);
DWORD GetStationLoginNumber();
