#include "frame/kvt.h"

namespace kvt {

Kvt* g_kvt = nullptr;

}  // namespace kvt
