// The run-time binding against the simulated library that sits beside the test (or on
// its run path), and the usage mutex between processes.
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "link/ftd2xx.h"
#include "link/ControllerProtocol.h"
#include "services/NamedLock.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

using FrameCountFn = int (*)();
using GetFrameFn = int (*)(int, unsigned char*, int);

// Looks up an export of the simulated library only if it is already in the process:
// GetModuleHandleA and dlopen with RTLD_NOLOAD never load it, so this gives nullptr unless
// LoadD2xx has bound it. dlopen still adds a reference, which dlclose drops again; the pointer
// stays usable because the binding keeps the library loaded.
void* SimFunction(const char* name) {
#if defined(_WIN32)
  HMODULE lib = GetModuleHandleA("ftd2xx.dll");
  return lib ? reinterpret_cast<void*>(GetProcAddress(lib, name)) : nullptr;
#else
  void* lib = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
  void* f = lib ? dlsym(lib, name) : nullptr;
  if (lib) dlclose(lib);
  return f;
#endif
}

class BindingTest : public ::testing::Test {
 protected:
  // Unloading after every test releases the usage mutex, so each test may assume nothing is bound
  // and no mutex exists when it starts.
  void TearDown() override { nc::UnloadD2xx(); }
};

TEST_F(BindingTest, LoadsTheLibraryAndTakesTheUsageMutex) {
  // Precondition for the rest of the test: nothing else, in this process or another, holds the
  // usage mutex.
  ASSERT_FALSE(nc::NamedLockExists(nc::kD2xxUsageMutex));
  ASSERT_TRUE(nc::LoadD2xx());
  EXPECT_TRUE(nc::D2xxLoaded());
  EXPECT_TRUE(nc::D2xx().Complete());
  EXPECT_TRUE(nc::NamedLockExists(nc::kD2xxUsageMutex));

  // The bound functions reach the simulated line: one frame out, one answer in.
  nc::T485Protocol line;
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.ResetCards(5));
  auto frameCount = reinterpret_cast<FrameCountFn>(SimFunction("NcSim_FrameCount"));
  auto getFrame = reinterpret_cast<GetFrameFn>(SimFunction("NcSim_GetFrame"));
  ASSERT_NE(frameCount, nullptr);
  ASSERT_NE(getFrame, nullptr);
  // ResetCards must have put at least one frame on the simulated line.
  ASSERT_GE(frameCount(), 1);
  unsigned char frame[16] = {};
  // The index frameCount() - 1 picks the latest frame; the call returns the frame's length, six
  // bytes here, which fits the 16-byte buffer.
  ASSERT_EQ(getFrame(frameCount() - 1, frame, sizeof frame), 6);
  EXPECT_EQ(nc::Bytes(frame, frame + 6), (nc::Bytes{0x2A, 0x85, 0x6A, 0x43, 0x35, 0x40}));
  line.Close();

  // Unloading releases both the bound functions and the mutex, and a fresh LoadD2xx succeeds
  // afterwards.
  nc::UnloadD2xx();
  EXPECT_FALSE(nc::D2xxLoaded());
  EXPECT_FALSE(nc::D2xx().Complete());
  EXPECT_FALSE(nc::NamedLockExists(nc::kD2xxUsageMutex));
  EXPECT_TRUE(nc::LoadD2xx()) << "loads again after unloading";
}

TEST_F(BindingTest, ASecondLoadInTheSameProcessIsRefusedAndKeepsTheFirst) {
  ASSERT_TRUE(nc::LoadD2xx());
  // The second load fails, yet the checks below show the first binding is still complete.
  EXPECT_FALSE(nc::LoadD2xx());
  EXPECT_TRUE(nc::D2xxLoaded());
  EXPECT_TRUE(nc::D2xx().Complete());
}

TEST_F(BindingTest, AnotherProcessHoldingTheLibraryKeepsThisOneOut) {
  // The helper process binds the library and so holds the usage mutex while it runs.
  nc::test::HolderProcess holder({"d2xx"});
  ASSERT_TRUE(holder.WaitReady()) << "the helper could not bind the library";
  EXPECT_TRUE(nc::NamedLockExists(nc::kD2xxUsageMutex));
  // The mutex held by the other process makes this load fail, and nothing is left bound.
  EXPECT_FALSE(nc::LoadD2xx());
  EXPECT_FALSE(nc::D2xxLoaded());
  holder.Stop();
  // The helper's exit frees the mutex, so this process can load.
  EXPECT_FALSE(nc::NamedLockExists(nc::kD2xxUsageMutex));
  EXPECT_TRUE(nc::LoadD2xx());
}

TEST_F(BindingTest, ProcessHoldingTheLibraryIsNotDisturbedByARefusedOne) {
  ASSERT_TRUE(nc::LoadD2xx());
  nc::test::HolderProcess second({"d2xx"});
  // This process holds the mutex, so the helper cannot bind and never reports ready.
  EXPECT_FALSE(second.WaitReady());
  second.Stop();
  // The refused helper's exit leaves this process's mutex and binding in place.
  EXPECT_TRUE(nc::NamedLockExists(nc::kD2xxUsageMutex));
  EXPECT_TRUE(nc::D2xxLoaded());
}

}  // namespace
