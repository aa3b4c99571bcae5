#include "net/log_report.h"

#include <cstdio>
#include <cstring>

#include "ce/registry.h"
#include "ce/text.h"
#include "net/registry_values.h"
#include "settings/text_helpers.h"

namespace {

constexpr WCHAR kLogKey[] = u"SOFTWARE\\Orvan-Airvex\\CM\\LOG";
constexpr WCHAR kCountValue[] = u"COUNT";
constexpr ce::u_short kLogServerPort = 80;
constexpr int kQueryBytes = 260;
constexpr int kRequestBytes = 1500;
constexpr int kReplyBytes = 1500;

// Closes the socket if one is open and stops Winsock; gives `result` back for the caller.
bool EndReport(SOCKET s, bool result) {
  // Every return after WSAStartup goes through here, which keeps startup and cleanup paired.
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return result;
}

}  // namespace

bool LogServerAddress(LPCSTR address, ce::sockaddr_in* out) {
  const ce::u_long value = address ? ce::inet_addr(address) : INADDR_NONE;
  if (value == INADDR_NONE) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = ce::htons(kLogServerPort);
  // The update descriptions in service hold the address with its bytes reversed; swapping the
  // network-order value once more turns "a.b.c.d" into d.c.b.a.
  out->sin_addr.s_addr = ce::htonl(value);
  return true;
}

bool ReportToLogServer(CUpdater*, LPCSTR address) {
  WSADATA wsaData;
  WSAStartup(MAKEWORD(1, 1), &wsaData);
  ce::sockaddr_in server;
  if (!LogServerAddress(address, &server)) return EndReport(INVALID_SOCKET, false);

  bool result = false;
  int unaccepted = 0;
  while (ReadLogCount() > 0) {
    WCHAR entry[MAX_PATH];
    PeekLogEntry(entry);
    const SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return EndReport(s, false);
    if (ce::connect(s, reinterpret_cast<const ce::sockaddr*>(&server), sizeof server) ==
        SOCKET_ERROR) {
      return EndReport(s, false);
    }
    CHAR query[kQueryBytes];
    query[0] = '\0';
    WideToAnsi(query, entry, kQueryBytes, CP_ACP);
    CHAR request[kRequestBytes];
    std::memset(request, 0, sizeof request);
    std::snprintf(request, sizeof request, "GET /gather.php?%s HTTP/1.0\r\n\r\n", query);
    if (ce::send(s, request, static_cast<int>(std::strlen(request)), 0) == SOCKET_ERROR) {
      return EndReport(s, result);
    }
    CHAR reply[kReplyBytes];
    // One byte is held back for the terminator that strstr needs.
    const int received = ce::recv(s, reply, kReplyBytes - 1, 0);
    if (received == SOCKET_ERROR || received == 0) return EndReport(s, result);
    reply[received] = '\0';
    if (std::strstr(reply, "SUCCESS")) {
      PopLogEntry(entry);
      result = true;
      unaccepted = 0;
    } else {
      // The entry stays on top of the queue, so the next pass sends the same one again; a success
      // sets the count back to 0.
      ++unaccepted;
    }
    closesocket(s);
    if (unaccepted >= kMaxUnacceptedSends) break;
  }
  return EndReport(INVALID_SOCKET, result);
}

DWORD ReadLogCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  DWORD size = sizeof count;
  DWORD type = 0;
  const LONG result = RegQueryValueExW(key, kCountValue, nullptr, &type,
                                       reinterpret_cast<LPBYTE>(&count), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? count : 0;
}

namespace {

// Reads the newest entry (the one named after "COUNT") into `entry` and its name into `name`;
// the count, or 0 for an empty queue, when nothing is read.
DWORD ReadNewestLogEntry(LPWSTR entry, WCHAR (&name)[MAX_PATH]) {
  const DWORD count = ReadLogCount();
  if (count == 0) return 0;
  // With "COUNT" at 3 the entry is the value named "3".
  wsprintfW(name, u"%d", static_cast<int>(count));
  RegReadString(HKEY_LOCAL_MACHINE, kLogKey, name, entry);
  return count;
}

}  // namespace

bool PeekLogEntry(LPWSTR entry) {
  WCHAR name[MAX_PATH];
  return ReadNewestLogEntry(entry, name) != 0;
}

bool PopLogEntry(LPWSTR entry) {
  WCHAR name[MAX_PATH];
  const DWORD count = ReadNewestLogEntry(entry, name);
  if (count == 0) return false;
  const DWORD lowered = count - 1;
  // The count goes down before the value is deleted, so a value that can't be deleted already lies
  // outside the queue and isn't sent again.
  RegWriteDword(HKEY_LOCAL_MACHINE, kLogKey, kCountValue, &lowered);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
  return true;
}

bool QueueLogEntry(LPCWSTR entry) {
  const DWORD count = ReadLogCount() + 1;
  WCHAR name[MAX_PATH];
  wsprintfW(name, u"%d", static_cast<int>(count));
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return false;
  const DWORD bytes = static_cast<DWORD>((WideLength(entry) + 1) * sizeof(WCHAR));
  const LONG written = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry), bytes);
  RegCloseKey(key);
  return written == ERROR_SUCCESS && RegWriteDword(HKEY_LOCAL_MACHINE, kLogKey, kCountValue, &count);
}
