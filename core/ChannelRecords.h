// The per-channel source and recording records, kept as text in the INI file (core/IniSettings.h).
#pragma once

#include "platform/WinTypes.h"

// Source kinds of TCHANNEL_CONFIG::mode.
constexpr BYTE CHANNEL_MODE_LOCAL_DEVICE = 3;
constexpr BYTE CHANNEL_MODE_NETWORK = 4;

struct TCHANNEL_CONFIG
{
    BYTE status;           // 1: the channel has a source
    BYTE mode;             // CHANNEL_MODE_*
    BYTE videoin;
    char videoname[121];
    WORD width;
    WORD height;
    BYTE framenum;
    BYTE videosubin;
    BYTE audioin;
    char audioname[120];
    char netipaddr[81];
    LONG netport;
    BYTE netchno;          // channel on a remote station, from 0
    char username[32];
    char passwd[32];
    BYTE netdomain;
    BYTE ipcamera;         // 0: another station
    WORD ipcammodel;       // brand << 8 | model
    char accessname[128];
    BYTE accessmode;
    LONG rtspport;
    BYTE vidreverse;
    BYTE vidmirror;
    BYTE panreverse;
    BYTE tiltreverse;
    BYTE audioasf;
    BYTE vidsize;
};

// Recording containers of TRECORD_CONFIG::recfile (also the file extension's index).
enum : BYTE
{
    REC_FILE_AVI = 0,
    REC_FILE_MP4 = 1,
    REC_FILE_MOV = 2,
    REC_FILE_FLV = 3,
    REC_FILE_SWF = 4,
    REC_FILE_ASF = 5,
    REC_FILE_WMV = 6,
};

struct TRECORD_CONFIG
{
    BYTE enc_method;       // program video codec type, 0 RAW
    BYTE aud_method;       // program audio codec type, 0 RAW
    WORD bitrate;          // kbit/s
    WORD audbitrate;       // kbit/s
    char chname[18];
    BYTE osddate;
    BYTE osdtime;
    BYTE haveaudio;
    BYTE recfile;          // REC_FILE_*
    DWORD videocolor;      // brightness | contrast << 8 | saturation << 16 | hue << 24
    BYTE switchrecgap;
    BYTE bAutoDelRec;
    WORD nKeepRecDays;
    WORD nAutoPTZCycles;
    WORD nAutoPTZGap;
    BYTE nAutoPTZList[32]; // presets 1-30 in tour order, ended by the first 0
};
