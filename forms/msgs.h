// The frame-child contract: message numbers, WM_COPYDATA codes, the handle table.
#pragma once

#include "common/messages.h"
