// The decode layer's one public header: an entry's bytes, decoded and
// checked, through its reader.
#pragma once

#include "zip/decode/entry_reader.h"
#include "zip/open/open.h"
