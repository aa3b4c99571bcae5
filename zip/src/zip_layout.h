// Signatures and fixed sizes of the archive's records.
#pragma once

#include "ce/types.h"

constexpr DWORD kCentralHeaderSignature = 0x02014b50;
constexpr DWORD kLocalHeaderSignature = 0x04034b50;
constexpr DWORD kCentralHeaderSize = 46;
constexpr DWORD kLocalHeaderFixedSize = 30;
