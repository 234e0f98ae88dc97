// The keys of the settings file, in the order they are written: one table per record, walked by
// the one writer and the one reader of settings/SettingsBackupFile.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

enum class EBackupForm : BYTE
{
    Number,     // "%ld": bytes and 16-bit fields unsigned, 32-bit fields signed
    Text,       // the text up to its NUL
    List,       // count x "?????%ld"
    Matrix,     // count groups of "?????" and items x "&&&&&%ld"
    TextList,   // count x "?????%s\r", slots of `limit` bytes
    VideoCodec, // a name of the codec and container tables, blanks included
    AudioCodec,
    Container,
    CameraModel, // "?????brand\r?????model\r"
};

struct TBACKUP_KEY
{
    const char* name;
    EBackupForm form;
    size_t offset; // into the record
    size_t size;   // the field's bytes (Number: 1, 2 or 4)
    size_t limit;  // Text: characters looked at for the line end; TextList: the slot width
    int count;     // List and TextList items, Matrix groups
    int items;     // Matrix items per group
    int rowWidth;  // Matrix: bytes from one group's first element to the next
    DWORD maxValue; // Number: a larger value leaves the field as it was; 0 for no range
};

struct TBACKUP_RECORD
{
    const char* name;   // "TCHANNEL_CONFIG"
    bool perChannel;    // keys carry "_%02d" after the record name
    BYTE* (*record)(int channel);
    const TBACKUP_KEY* keys;
    size_t count;
};

// The five records in file order.
extern const TBACKUP_RECORD kBackupRecords[];
extern const size_t kBackupRecordCount;

// The global settings written first: the channel count and the three ports.
struct TBACKUP_GLOBAL
{
    const char* name;
    void* value;
    size_t size;
};
extern const TBACKUP_GLOBAL kBackupGlobals[];
extern const size_t kBackupGlobalCount;
