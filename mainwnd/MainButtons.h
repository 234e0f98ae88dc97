// The main window's 81 skinned buttons: their control ids in declaration order, the order in which
// the window binds them. Members 38-69 are the channel buttons of channels 1 to 32.
#pragma once

#include "platform/WinTypes.h"

constexpr int MAIN_BUTTON_COUNT = 81;
constexpr int FIRST_CHANNEL_BUTTON = 37; // index of member 38
constexpr int CHANNEL_BUTTON_COUNT = 32;

inline constexpr UINT kMainButtonIds[MAIN_BUTTON_COUNT] = {
    1220, 1001, 1000, 1073, 1082, 1176, 1261,
    // the 15 layout buttons: grid layouts 1, 2, 3, 4, 6, 66, 9, 99, 12, 15, 16, 20, 25, 30, 36
    1074, 1080, 1118, 1075, 1076, 1119, 1078, 1120, 1121, 1122, 1079, 1123, 1109, 1124, 1110,
    1125, 1126, 1077, 1081, 1099, 1177, 1178, 1175, 1219, 1128,
    1, // exit
    1216, 1217, 1218, 1138,
    // channels 1 to 32
    1083, 1085, 1086, 1087, 1088, 1089, 1090, 1091, 1084, 1092, 1093, 1094, 1095, 1096, 1097, 1098,
    1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1111, 1112, 1113, 1114, 1115, 1116, 1117,
    1267, 1265, 1266, 1248, 1249, 1246, 1247, 1252, 1254, 1255, 1250, 1251};

constexpr UINT ChannelButtonId(int channel)
{
    return kMainButtonIds[FIRST_CHANNEL_BUTTON + channel];
}
