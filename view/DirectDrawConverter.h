// The DirectDraw stand-in turns YUY2 into the screen's RGB with the station's own converters; the
// windows that blit YUY2 install them before their first Blt.
#pragma once

void UseStationColorConverter();
