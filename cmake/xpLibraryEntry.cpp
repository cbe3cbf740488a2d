// The shared library is the whole of xpcore; this unit only gives the target a source of its
// own. Only the classes in include/ are exported (hidden visibility everywhere else).
#include "xpRESTfulSDK.h"
