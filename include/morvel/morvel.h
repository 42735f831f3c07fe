#pragma once
// Everything of the library: create a diff, apply one, apply a chain, check
// and sign what they carry.
#include "morvel/apply.h"
#include "morvel/chain.h"
#include "morvel/chain_check.h"
#include "morvel/check.h"
#include "morvel/create.h"
#include "morvel/day_number.h"
#include "morvel/diff_header.h"
#include "morvel/diff_info.h"
#include "morvel/error.h"
#include "morvel/file_crc.h"
#include "morvel/file_stream.h"
#include "morvel/limits.h"
#include "morvel/progress.h"
#include "morvel/signature.h"
#include "morvel/stream.h"
#include "morvel/version.h"
