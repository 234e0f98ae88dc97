// A text one thread replaces while others read copies of it.
#pragma once

#include "core/LockedValue.h"

#include <string>

using CLockedText = CLockedValue<std::string>;
