#pragma once
// Everything of the library: create a diff, apply one, apply a chain, check
// and sign what they carry.
#include "morvel/version.h"
#include "morvel_core/apply.h"
#include "morvel_core/chain.h"
#include "morvel_core/chain_check.h"
#include "morvel_core/check.h"
#include "morvel_core/create.h"
#include "morvel_core/day_number.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/diff_info.h"
#include "morvel_core/error.h"
#include "morvel_core/file_crc.h"
#include "morvel_core/file_stream.h"
#include "morvel_core/limits.h"
#include "morvel_core/progress.h"
#include "morvel_core/signature.h"
#include "morvel_core/stream.h"
