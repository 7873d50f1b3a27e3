// The frame-child contract: message numbers, WM_COPYDATA codes, the handle table.
#pragma once

#include "frame/messages.h"
