/*
 * Tests the device bus between real processes: each test has its own temporary device folder,
 * starts bus_peer programs on it and calls the bus from the test process. What reached a peer is
 * checked through the handles and answers that come back and through the record files the peers
 * write. Other tests go below the bus, to its server, its packets and its socket paths, to set up
 * states that a well-behaved peer doesn't produce. Peers are killed, stopped or left hanging on
 * purpose, so the order of signals, waits and checks matters throughout.
 */
#include "ce/device_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../bus_paths.h"
#include "../bus_server.h"
#include "../bus_wire.h"
#include "../window_table.h"
#include "ce/last_error.h"
#include "child_process.h"
#include "test_support/temp_device.h"

namespace {

using shell_testing::ChildProcess;
using testing_support::TempDevice;

// A bus peer on the test's device; it is reachable once the constructor returns.
class Peer {
 public:
  // Reads the peer's output up to "ready" and keeps the lines before it. An empty line means that
  // the output ended or the time ran out, so it throws instead of letting a test run without its
  // peer.
  Peer(const std::filesystem::path& deviceDir, std::vector<std::string> args,
       std::map<std::string, std::string> env = {})
      : process_(WithProgram(std::move(args)), WithDevice(deviceDir, std::move(env))) {
    for (std::string line = process_.ReadLine(); line != "ready"; line = process_.ReadLine()) {
      if (line.empty()) throw std::runtime_error("bus_peer did not start");
      output_.push_back(line);
    }
  }
  ChildProcess& process() { return process_; }
  // What it printed before "ready" (the registered identifiers).
  const std::vector<std::string>& output() const { return output_; }
  // Computes the same handle as the peer does, from its process id and the window's number.
  // Numbers count from 1 in the order of the --window arguments.
  HWND Window(DWORD number) const { return ce::MakeWindowHandle(process_.pid(), number); }

 private:
  // Puts the program first, because ChildProcess runs argv[0].
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), BUS_PEER_PATH);
    return args;
  }
  static std::map<std::string, std::string> WithDevice(const std::filesystem::path& dir,
                                                       std::map<std::string, std::string> env) {
    // This is what puts the peer on the test's device; it replaces a CE_DEVICE the test itself may
    // have inherited.
    env["CE_DEVICE"] = dir.string();
    return env;
  }
  ChildProcess process_;
  std::vector<std::string> output_;
};

// A file that doesn't exist gives no lines, so a peer that has recorded nothing yet needs no
// special case.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file's lines once it has `count` of them (posts are on their way when the call returns;
// the peer writes them down when it has read them), or what it has after 10 s of real time.
std::vector<std::string> LinesOnceThere(const std::filesystem::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> lines = Lines(file);
  // Stops at count or more lines, so a surplus line shows up in the caller's comparison if it is
  // there by then.
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lines = Lines(file);
  }
  return lines;
}

// The test framework builds a new fixture for each test, so windows, message identifiers and
// screen claims don't carry over from one device folder to the next.
class DeviceBusTest : public ::testing::Test {
 protected:
  ce::DeviceBus& bus() { return device_.env().Service<ce::DeviceBus>(); }
  std::filesystem::path Record(const std::string& name) { return device_.dir() / (name + ".log"); }
  TempDevice device_;
};

TEST_F(DeviceBusTest, FindsWindowsOfOtherProcessesByClassTitleOrBoth) {
  Peer cm(device_.dir(), {"--window", "CONNECTIONMANAGER", "CM"});
  Peer companions(device_.dir(), {"--window", "HOTSPOT", "hs", "--window", "Dialog", "Palomir"});

  // Class and title must match on the same window: HOTSPOT with Palomir finds nothing, although
  // the second peer has a window with that class and another with that title.
  struct Case {
    std::optional<std::u16string> className, title;
    HWND expected;
  } cases[] = {
      {u"CONNECTIONMANAGER", std::nullopt, cm.Window(1)},
      {std::nullopt, u"Palomir", companions.Window(2)},
      {u"HOTSPOT", u"hs", companions.Window(1)},
      {u"HOTSPOT", u"Palomir", nullptr},
      {u"AfxAirvexLauncher", std::nullopt, nullptr},
      {std::nullopt, u"NVesk", nullptr},
  };
  for (const Case& c : cases) {
    const HWND found = bus().FindWindowElsewhere(c.className, c.title);
    EXPECT_EQ(found, c.expected);
    if (found) {
      // The handle itself tells which process owns the window, and here that must be another one
      // than the test's.
      EXPECT_NE(ce::ProcessOfWindow(found), static_cast<DWORD>(getpid()));
    }
  }
}

TEST_F(DeviceBusTest, PostSendAndBroadcastReachTheOtherProcesses) {
  Peer first(device_.dir(), {"--window", "A", "a", "--window", "B", "b", "--record", Record("first")});
  Peer second(device_.dir(), {"--window", "C", "c", "--record", Record("second")});

  // Window 2 rather than 1, so a post that went to the peer's first window would show in the
  // record.
  EXPECT_TRUE(bus().Post(first.Window(2), 0x10, 0, 0));
  LRESULT result = 0;
  EXPECT_TRUE(bus().Send(second.Window(1), 0x400, 3, 4, result));
  // FakeWindows answers message + wParam * 10 + lParam, here 1024 + 30 + 4 = 1058, so a wrong or
  // swapped argument changes the result.
  EXPECT_EQ(result, 0x400 + 3 * 10 + 4) << "the peer's computed answer must come back";
  bus().BroadcastElsewhere(0xC001, 7, 8);

  // The records are decimal: 0x10 is 16 and 0xC001 is 49153. The broadcast appears once for each
  // of the peer's two windows, after the earlier post.
  EXPECT_EQ(LinesOnceThere(Record("first"), 3),
            (std::vector<std::string>{"post 2 16 0 0", "post 1 49153 7 8", "post 2 49153 7 8"}));
  // The peer writes its line before it answers, so the send is on record by the time Send returns
  // and comes before the broadcast.
  EXPECT_EQ(LinesOnceThere(Record("second"), 2),
            (std::vector<std::string>{"send 1 1024 3 4", "post 1 49153 7 8"}));

  // A window number the peer doesn't have, in a live process.
  SetLastError(0);
  EXPECT_FALSE(bus().Post(first.Window(9), 0x10, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(bus().Send(first.Window(9), 0x10, 0, 0, result));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DeviceBusTest, RegisteredMessagesHaveOneIdentifierPerNameOnTheDevice) {
  Peer peer(device_.dir(), {"--register", "AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE", "--register", "Other"});
  ASSERT_EQ(peer.output().size(), 2u);
  const UINT theirs = static_cast<UINT>(std::stoul(peer.output()[0]));
  // Registered window messages lie in the range 0xC000 to 0xFFFF.
  EXPECT_GE(theirs, 0xC000u);
  EXPECT_LE(theirs, 0xFFFFu);
  // The same name in another case must give the same identifier, and from another process than the
  // one that registered it first.
  EXPECT_EQ(bus().RegisterMessage(u"airvex_launcher_close_for_brivane"), theirs);
  EXPECT_EQ(bus().RegisterMessage(u"other"), static_cast<UINT>(std::stoul(peer.output()[1])));
  const UINT mine = bus().RegisterMessage(u"Mine");
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, theirs);
  // Starts after the test registered "Mine", so its answer can't come from anything this peer did
  // itself.
  Peer later(device_.dir(), {"--register", "MINE", "--register", "ÄRGER"});
  EXPECT_EQ(later.output()[0], std::to_string(mine)) << "a process started later sees the same table";
  EXPECT_EQ(bus().RegisterMessage(u"ärger"), static_cast<UINT>(std::stoul(later.output()[1])))
      << "case folding covers letters beyond ASCII";
  SetLastError(0);
  // An empty name gets 0, which is no identifier, and the reason in the last error.
  EXPECT_EQ(bus().RegisterMessage(u""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceBusTest, WindowsOfADeadProcessAreNeverFound) {
  auto peer = std::make_unique<Peer>(device_.dir(), std::vector<std::string>{"--window", "HOTSPOT", "hs"});
  const HWND window = peer->Window(1);
  ASSERT_EQ(bus().FindWindowElsewhere(u"HOTSPOT", std::nullopt), window);
  // Kill also reaps the peer, so its id is gone from the host by the next line and is not held by
  // a zombie.
  peer->process().Kill();

  EXPECT_EQ(bus().FindWindowElsewhere(u"HOTSPOT", std::nullopt), nullptr);
  SetLastError(0);
  EXPECT_FALSE(bus().Post(window, 0x10, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A killed peer has no chance to tidy up, so its socket must have been removed by the calls made
  // from this process.
  EXPECT_TRUE(ce::bus::ListedProcesses(ce::bus::SocketDir(device_.dir())).empty())
      << "the dead process's socket is removed";
}

TEST_F(DeviceBusTest, AProcessThatStopsServingIsNoLongerFound) {
  Peer peer(device_.dir(), {"--window", "HOTSPOT", "hs"});
  ASSERT_NE(bus().FindWindowElsewhere(u"HOTSPOT", std::nullopt), nullptr);
  peer.process().WriteLine("unserve");
  // Waits for the answer, which the peer prints after it has stopped serving; without this the
  // lookup could come too early. The process itself is still alive here.
  ASSERT_EQ(peer.process().ReadLine(), "unserved");
  EXPECT_EQ(bus().FindWindowElsewhere(u"HOTSPOT", std::nullopt), nullptr);
}

TEST_F(DeviceBusTest, SendGivesUpOnAPeerThatNeverAnswers) {
  // The limit is in place just while the bus is created. It is removed again before the peer
  // starts, so the peer doesn't inherit it.
  setenv("CE_BUS_SEND_TIMEOUT_MS", "300", 1);
  ce::DeviceBus& shortBus = bus();  // created now, with the short limit
  unsetenv("CE_BUS_SEND_TIMEOUT_MS");
  Peer hung(device_.dir(), {"--window", "NV", "NVesk", "--send-hangs"});
  // Starts at 99 so that the check for 0 below proves that a Send that fails clears the result.
  LRESULT result = 99;
  SetLastError(0);
  EXPECT_FALSE(shortBus.Send(hung.Window(1), 0x10, 0, 0, result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0);
  // The hung window's thread doesn't hold up the peer's other answers.
  EXPECT_EQ(shortBus.FindWindowElsewhere(std::nullopt, u"NVesk"), hung.Window(1));
}

TEST_F(DeviceBusTest, SendGivesUpWhenThePeerDiesWhileHandlingIt) {
  // The peer leaves with _exit(3) from inside its Send, so the connection ends without an answer.
  Peer dying(device_.dir(), {"--window", "NV", "NVesk", "--send-exits"});
  LRESULT result = 99;
  SetLastError(0);
  EXPECT_FALSE(bus().Send(dying.Window(1), 0x10, 0, 0, result));
  // A peer that died is told apart from one that is slow: this is not ERROR_TIMEOUT.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Status 3 comes from the peer's Send and not from its normal end, which gives 0, so the message
  // did reach the window.
  EXPECT_EQ(WEXITSTATUS(dying.process().Finish()), 3);
}

TEST_F(DeviceBusTest, GarbageOnTheSocketLeavesThePeerServing) {
  Peer peer(device_.dir(), {"--window", "HOTSPOT", "hs"});
  const std::string path = ce::bus::SocketPath(ce::bus::SocketDir(device_.dir()), peer.process().pid());
  // One byte, 64 bytes of 0xFF and 200 zero bytes: packets of different sizes, none of them
  // written by WriteRequest.
  for (const std::string& junk : {std::string("x"), std::string(64, '\xff'), std::string(200, '\0')}) {
    bool full = false;
    const int fd = ce::bus::ConnectTo(path, full);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    close(fd);
  }
  // A full round trip shows that the peer still serves after the junk: 1024 + 10 + 2 = 1036.
  LRESULT result = 0;
  EXPECT_TRUE(bus().Send(peer.Window(1), 0x400, 1, 2, result));
  EXPECT_EQ(result, 0x400 + 10 + 2);
}

TEST_F(DeviceBusTest, AStoppedProcessDelaysNoLookupPostOrBroadcast) {
  Peer stopped(device_.dir(), {"--window", "HOTSPOT", "hs", "--record", Record("stopped")});
  Peer running(device_.dir(), {"--window", "CONNECTIONMANAGER", "CM", "--record", Record("running")});
  ASSERT_EQ(kill(stopped.process().pid(), SIGSTOP), 0);
  int status = 0;
  // kill returns before the peer has necessarily stopped. WUNTRACED makes waitpid return at the
  // stop, and the peer isn't reaped by it, so its id stays good for the calls below.
  ASSERT_EQ(waitpid(stopped.process().pid(), &status, WUNTRACED), stopped.process().pid());
  ASSERT_TRUE(WIFSTOPPED(status));

  // Each case runs while the peer is stopped. Its window must still be found, so the lookup can't
  // depend on an answer from the peer; the lookup with "hotspot" and "HS" also shows that case is
  // ignored.
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"a lookup that finds nothing", [&] { return !bus().FindWindowElsewhere(u"AfxAirvexLauncher", std::nullopt); }},
      {"a lookup of the stopped process's window",
       [&] { return bus().FindWindowElsewhere(u"hotspot", u"HS") == stopped.Window(1); }},
      {"a lookup that passes it", [&] { return bus().FindWindowElsewhere(std::nullopt, u"CM") == running.Window(1); }},
      {"a post to it", [&] { return bus().Post(stopped.Window(1), 0x10, 1, 2); }},
      {"a broadcast", [&] { bus().BroadcastElsewhere(0xC001, 3, 4); return true; }},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.call()) << c.what;
    const auto took = std::chrono::steady_clock::now() - start;
    // Nothing here waits for the stopped process; a wait for its answer took 5 s.
    EXPECT_LT(took, std::chrono::milliseconds(500)) << c.what;
  }
  // The broadcast must get past the stopped peer to the running one.
  EXPECT_EQ(LinesOnceThere(Record("running"), 1), std::vector<std::string>{"post 1 49153 3 4"});
  // Still empty, which shows that the peer really was stopped while the calls succeeded.
  EXPECT_TRUE(Lines(Record("stopped")).empty());

  // Needed for the end of the test as well: a peer left stopped would not react to its closed
  // input, and the destructor would wait for it without end.
  ASSERT_EQ(kill(stopped.process().pid(), SIGCONT), 0);
  EXPECT_EQ(LinesOnceThere(Record("stopped"), 2), (std::vector<std::string>{"post 1 16 1 2", "post 1 49153 3 4"}))
      << "what was posted while it was stopped arrives, in order, once it runs";
}

// Windows whose Send stays inside until serving tells them to give up, as the window system's
// does for a window whose thread doesn't answer.
class StuckWindows final : public ce::LocalWindows {
 public:
  std::vector<HWND> FindTopLevel(const std::optional<std::u16string>&, const std::optional<std::u16string>&) override {
    return {};
  }
  bool Post(HWND, UINT, WPARAM, LPARAM) override { return true; }
  bool Send(HWND, UINT, WPARAM, LPARAM, LRESULT&) override {
    // One mutex and one condition serve both directions: the test waits for a call to get inside,
    // and the call waits to be let out. Hence notify_all, as a single wake-up could go to the
    // wrong side.
    std::unique_lock<std::mutex> lock(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return abandoned_ || released_; });
    // Cleared under the lock as the last step before returning, so Inside() stays true for as long
    // as the call is held here.
    inside_ = false;
    return false;
  }
  void Abandon() override {
    std::lock_guard<std::mutex> guard(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }
  // False when no call has come in within 10 s, so a broken server fails the test instead of
  // hanging it.
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return inside_; });
  }
  bool Inside() {
    std::lock_guard<std::mutex> guard(mutex_);
    return inside_;
  }
  bool Abandoned() {
    std::lock_guard<std::mutex> guard(mutex_);
    return abandoned_;
  }
  // A second way out of Send, kept apart from Abandon so that the test can tell which of them
  // happened.
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false, abandoned_ = false, released_ = false;
};

TEST(BusServer, ServingEndsOnlyOnceNoCallIsInsideTheWindows) {
  TempDevice device;
  const std::filesystem::path dir = ce::bus::SocketDir(device.dir());
  ASSERT_TRUE(ce::bus::PrepareSocketDir(dir));
  const std::string path = ce::bus::SocketPath(dir, getpid()).string();
  StuckWindows windows;
  ce::bus::BusServer server;
  ASSERT_TRUE(server.Serve(path, &windows));
  // Plays the remote process from a thread: it sends one request over the socket and then blocks
  // on the reply while the test goes on.
  std::thread caller([&] {
    bool full = false;
    const int fd = ce::bus::ConnectTo(path, full);
    ce::bus::Request request;
    request.op = ce::bus::Op::kSend;
    ce::bus::Reply reply;
    if (fd >= 0 && ce::bus::WriteRequest(fd, request, 1000) == ce::bus::IoResult::kOk)
      ce::bus::ReadReply(fd, reply, 10000);
    if (fd >= 0) close(fd);
  });
  // Without this wait, serving could end before the request arrives, and the test would pass
  // without a call ever being inside.
  ASSERT_TRUE(windows.WaitInside());

  server.Serve({}, nullptr);
  // The caller may destroy the windows now: no connection thread may be inside them.
  EXPECT_FALSE(windows.Inside()) << "serving ended while a call was still inside the windows";
  // The call must have left because the server told the windows to give up; Release has not been
  // called yet.
  EXPECT_TRUE(windows.Abandoned());
  // Frees a call that is still held, so that join can return even when a check above has failed.
  windows.Release();
  caller.join();
}

TEST_F(DeviceBusTest, ScreenOwnerIsNeverTheIdOfAProcessThatLetGo) {
  EXPECT_EQ(bus().ScreenOwner(), 0u);
  ASSERT_TRUE(bus().ClaimScreen());
  EXPECT_EQ(bus().ScreenOwner(), static_cast<DWORD>(getpid()));
  bus().ReleaseScreen();
  EXPECT_EQ(bus().ScreenOwner(), 0u);

  // Another process has taken the claim's lock and not yet written its id.
  const int fd = open((ce::bus::RunDir(device_.dir()) / "screen").c_str(), O_RDWR | O_CLOEXEC);
  // Opens the claim's file directly to play the other process. An flock belongs to the open file
  // and not to the process, so this lock conflicts with the bus's own, even though both are in one
  // process.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // The lock is held but no id is written, so the owner reads as 0; the id from the claim released
  // above must not show through.
  EXPECT_EQ(bus().ScreenOwner(), 0u);
  EXPECT_FALSE(bus().ClaimScreen());
  // Writes the id as decimal text, the form in which ScreenOwner reads it back.
  ASSERT_EQ(pwrite(fd, "4242", 4, 0), 4);
  EXPECT_EQ(bus().ScreenOwner(), 4242u);
  // Closing drops the lock while the text 4242 stays in the file, so the owner must come from the
  // lock and the id together, not from the text alone.
  close(fd);
  EXPECT_EQ(bus().ScreenOwner(), 0u);
}

TEST_F(DeviceBusTest, AProcessThatCantListenIsNotShownToTheOthers) {
  const std::filesystem::path dir = ce::bus::SocketDir(device_.dir());
  ASSERT_TRUE(ce::bus::PrepareSocketDir(dir));
  // A folder where the socket should be: it can't be bound.
  std::filesystem::create_directories(ce::bus::SocketPath(dir, getpid()));
  StuckWindows windows;
  bus().Serve(&windows);
  // Publishes although serving failed. The window table must not appear, or other processes would
  // find a window that they can't reach.
  bus().Publish({{ce::MakeWindowHandle(getpid(), 1), u"HOTSPOT", u"hs"}});
  EXPECT_FALSE(ce::bus::IsLive(dir, getpid()));
  EXPECT_FALSE(std::filesystem::exists(ce::bus::TablePath(dir, getpid())));
  bus().Serve(nullptr);
}

TEST(BusWire, RequestsTravelWholeUpToTheLargestPayload) {
  int ends[2];
  // A SOCK_SEQPACKET socket keeps the packet boundaries, so one write is one read, and a request
  // that is too long can't run on into the next.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  // The two smallest sizes and the largest one allowed; one byte more is tried after the loop.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, ce::bus::kMaxPayload}) {
    SCOPED_TRACE(size);
    ce::bus::Request sent;
    sent.op = ce::bus::Op::kScene;
    sent.window = 0x1234;
    sent.message = 0x8001;
    sent.wParam = 7;
    // Negative, so that a loss of the sign on the way would show.
    sent.lParam = -9;
    for (std::size_t i = 0; i < size; ++i) sent.payload.push_back(static_cast<char>('a' + i % 26));
    ASSERT_EQ(ce::bus::WriteRequest(ends[0], sent, 1000), ce::bus::IoResult::kOk);
    ce::bus::Request got;
    // Filled beforehand to prove that reading replaces the payload; with size 0 it must come back
    // empty.
    got.payload = "left over";
    ASSERT_EQ(ce::bus::ReadRequest(ends[1], got, 1000), ce::bus::IoResult::kOk);
    EXPECT_EQ(got.op, sent.op);
    EXPECT_EQ(got.window, sent.window);
    EXPECT_EQ(got.message, sent.message);
    EXPECT_EQ(got.wParam, sent.wParam);
    EXPECT_EQ(got.lParam, sent.lParam);
    EXPECT_EQ(got.payload, sent.payload);
  }
  ce::bus::Request tooLarge;
  tooLarge.payload.assign(ce::bus::kMaxPayload + 1, 'x');
  // The writer refuses it by itself, one byte above the limit.
  EXPECT_EQ(ce::bus::WriteRequest(ends[0], tooLarge, 1000), ce::bus::IoResult::kError);
  // A packet longer than the largest request is refused by the reader too.
  const std::string raw(64 + ce::bus::kMaxPayload, 'x');
  // Sent without WriteRequest, which would have refused it, so that the reader's own check is
  // reached.
  ASSERT_EQ(send(ends[0], raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  ce::bus::Request got;
  EXPECT_EQ(ce::bus::ReadRequest(ends[1], got, 1000), ce::bus::IoResult::kError);
  close(ends[0]);
  close(ends[1]);
}

TEST(DeviceBusPaths, ADeepDeviceFolderGetsItsSocketsElsewhere) {
  TempDevice device;
  // The two names alone take 120 characters, more than a Unix socket address on Linux holds (108
  // bytes).
  const std::filesystem::path deep = device.dir() / std::string(60, 'd') / std::string(60, 'e');
  std::filesystem::create_directories(deep / "fs");
  const std::filesystem::path socketDir = ce::bus::SocketDir(deep);
  // Measured with a seven-digit process id, as the id is part of the socket's path. Strictly less
  // leaves room for the closing zero byte.
  EXPECT_LT(ce::bus::SocketPath(socketDir, 4194304).string().size(), sizeof(sockaddr_un{}.sun_path));
  // The same folder spelled in another way must give the same sockets, or two processes of one
  // device would miss each other. The fs folder was created above so that the path exists.
  EXPECT_EQ(ce::bus::SocketDir(deep / "fs" / ".."), socketDir) << "one device, one folder";
  EXPECT_NE(ce::bus::SocketDir(device.dir() / std::string(120, 'f')), socketDir);
  // A path that is short enough keeps its sockets inside the device folder.
  EXPECT_EQ(ce::bus::SocketDir(device.dir()), ce::bus::RunDir(device.dir()) / "bus");

  // The deep folder needs an environment of its own; the peer then gets the same folder, and both
  // sides must arrive at the same socket folder independently.
  ce::Env env(deep);
  ce::ScopedEnv scope(env);
  Peer peer(deep, {"--window", "HOTSPOT", "hs"});
  EXPECT_EQ(env.Service<ce::DeviceBus>().FindWindowElsewhere(u"HOTSPOT", std::nullopt), peer.Window(1));
  // Ends the peer before its socket folder is removed. That folder lies outside the device folder,
  // so the test has to remove it itself.
  peer.process().Finish();
  std::filesystem::remove_all(socketDir);
}

}  // namespace
