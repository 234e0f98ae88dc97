// The alarm side as the channels see it (channel/AlarmSenders.h): the mail and FTP senders, the
// alarm program and the picture sets. Start-up installs it with SetAlarmSenders.
#pragma once

#include "channel/AlarmSenders.h"

IAlarmSenders& GetStationAlarmSenders();
