// The open layer's one public header: opening an archive (in memory or in a file) into
// its entry table, the errors every layer returns, the name decoding the
// extract layer shares, what each entry is (unix_mode.h), and an entry as a
// listing shows it.
#pragma once

#include "zip/open/archive_error.h"
#include "zip/open/archive_file.h"
#include "zip/open/entry_table.h"
#include "zip/open/listed_entry.h"
#include "zip/open/local_header.h"
#include "zip/open/method_kind.h"
#include "zip/open/name_decoding.h"
#include "zip/open/open_archive.h"
#include "zip/open/unix_mode.h"
