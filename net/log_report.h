// The report of the log queue to the operator's log server. The queue lives under
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvan-Airvex\CM\LOG: "COUNT" and one string value per entry,
// named 1 to COUNT; the entry named after COUNT is the next to go.
#pragma once

#include "ce/types.h"
#include "ce/winsock.h"

class CUpdater;

// Sends each entry, from the highest number down, as "GET /gather.php?<entry> HTTP/1.0" on
// its own connection to port 80 of the log server, and removes the entries whose answer holds
// "SUCCESS". `address` is the dotted IPv4 address from the update description, written with
// its bytes in reverse order. True when at least one entry was taken; `updater` is not used.
bool ReportToLogServer(CUpdater* updater, LPCSTR address);

// The log server's socket address from the update description's value: the dotted address
// with its four bytes reversed, port 80. False when the value isn't a dotted IPv4 address.
bool LogServerAddress(LPCSTR address, ce::sockaddr_in* out);

// "COUNT", or 0 when the key or the value can't be read.
DWORD ReadLogCount();
// False when the queue is empty; otherwise true, with the last entry in `entry` (MAX_PATH
// units; empty when it can't be read).
bool PeekLogEntry(LPWSTR entry);
// As PeekLogEntry, and then removes that entry from the queue.
bool PopLogEntry(LPWSTR entry);
// Adds `entry` (a query string, at most MAX_PATH - 1 units) as the newest entry, the next to
// go. The entry is written before the count that lists it, so an interruption never lists an
// entry that isn't there. False when the queue couldn't be written.
bool QueueLogEntry(LPCWSTR entry);

// How many times in a row the report sends an entry that the server doesn't take before it
// ends, leaving the entry queued for a later run.
constexpr int kMaxUnacceptedSends = 3;
