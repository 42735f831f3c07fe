#pragma once
// Everything of the library: create a diff, apply one, apply a chain.
#include "morvel/apply.h"
#include "morvel/chain.h"
#include "morvel/create.h"
#include "morvel/day_number.h"
#include "morvel/diff_header.h"
#include "morvel/error.h"
#include "morvel/file_crc.h"
#include "morvel/file_stream.h"
#include "morvel/limits.h"
#include "morvel/stream.h"
#include "morvel/version.h"
