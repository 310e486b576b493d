// Driver objects of one process sharing the real D2XX binding (the simulated library):
// only the object whose load succeeded may give the library and its usage lock back.
#include <gtest/gtest.h>

#include <memory>

#include "support/FakeManager.h"
#include "support/TestClocks.h"
#include "parsec/ParsecDriver.h"
#include "services/HostMailbox.h"
#include "services/NamedLock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nc::test {
namespace {

using InjectFn = void (*)(int, int, int, int, int, int, int, const char*);

bool InjectIntoLoadedLibrary(int address, int code) {
#if defined(_WIN32)
  HMODULE lib = GetModuleHandleA("ftd2xx.dll");
  auto inject = lib ? reinterpret_cast<InjectFn>(reinterpret_cast<void*>(GetProcAddress(lib, "NcSim_InjectEvent")))
                    : nullptr;
#else
  void* lib = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
  auto inject = lib ? reinterpret_cast<InjectFn>(dlsym(lib, "NcSim_InjectEvent")) : nullptr;
  if (lib) dlclose(lib);
#endif
  if (!inject) return false;
  inject(address, code, 1, 12, 8, 0, 0, "0000ABCD");
  return true;
}

struct Instance {
  explicit Instance(const TempFolder& folder) {
    driver.Initialize();
    manager = new FakeManager;
    manager->properties["DevicesFolder"] = folder.Text();
    Variant managerValue(manager);
    std::vector<Variant> storage{managerValue, Variant()};
    Call("Init", storage);
    storage = {Variant("dev"), Variant()};
    Call("Open", storage);
    driver.SetSettingValue("ControllersList", Variant("1"));
  }
  ~Instance() { driver.Finalize(); }
  void Call(const std::string& name, std::vector<Variant>& storage) {
    std::vector<Variant> args;
    for (Variant& v : storage) args.push_back(Variant::ByRef(&v, VarType::Variant));
    Variant result;
    driver.InvokeByName(name, args, &result);
  }
  std::int32_t Function(const std::string& name) {
    std::string error;
    return name == "Enable" ? driver.DoEnable(error) : driver.DoDisable(error);
  }
  std::size_t Announced() const { return manager->CountOf("DataEvent"); }

  TManagerACParsec driver;
  FakeManager* manager = nullptr;
};

TEST(SharedBinding, ARefusedObjectNeitherFreesTheLibraryNorTheLockOfAnother) {
  TempFolder folder;
  Instance a(folder);
  ASSERT_EQ(a.Function("Enable"), 0);
  ASSERT_TRUE(InjectIntoLoadedLibrary(1, 64));
  a.driver.RunPollPass();
  DeliverPostedJobs();
  ASSERT_EQ(a.Announced(), 1u);

  {
    auto b = std::make_unique<Instance>(folder);
    EXPECT_EQ(b->Function("Enable"), 11506);  // in use, not missing
    EXPECT_EQ(b->Function("Disable"), 0);
  }  // released

  // The first object still polls through the library.
  ASSERT_TRUE(InjectIntoLoadedLibrary(1, 65));
  a.driver.RunPollPass();
  DeliverPostedJobs();
  EXPECT_EQ(a.Announced(), 2u);
  EXPECT_TRUE(NamedLockExists(kD2xxUsageMutex));
  // And a newcomer is still kept off the line.
  Instance c(folder);
  EXPECT_EQ(c.Function("Enable"), 11506);

  ASSERT_EQ(a.Function("Disable"), 0);
  EXPECT_FALSE(NamedLockExists(kD2xxUsageMutex));
  EXPECT_EQ(c.Function("Enable"), 0);
  EXPECT_EQ(c.Function("Disable"), 0);
}

// "CheckHealth" of an object that is not enabled opens the line itself: while another
// holds it, it is told so and leaves it alone; once free, it asks and gives it back.
TEST(SharedBinding, CheckHealthLeavesALineAnotherHoldsAndGivesBackOneItOpened) {
  TempFolder folder;
  Instance a(folder);
  ASSERT_EQ(a.Function("Enable"), 0);
  Instance b(folder);
  const auto health = [&b](std::string& text) {
    Variant out;
    std::vector<Variant> args{Variant(), Variant::ByRef(&out, VarType::Variant), Variant(0)};
    Variant result;
    b.driver.InvokeByName("CheckHealth", args, &result);
    text = out.Array().At(result.ToBool() ? 0 : 1).ToText();
    return result.ToBool() ? 0 : out.Array().At(0).ToInt32();
  };
  std::string text;
  EXPECT_EQ(health(text), 11506);
  EXPECT_EQ(text, "Адаптер NI-01 используется другой программой или другим экземпляром драйвера");
  // The holder still polls through the library.
  ASSERT_TRUE(InjectIntoLoadedLibrary(1, 64));
  a.driver.RunPollPass();
  DeliverPostedJobs();
  EXPECT_EQ(a.Announced(), 1u);

  ASSERT_EQ(a.Function("Disable"), 0);
  EXPECT_EQ(health(text), 0) << text;
  EXPECT_EQ(text, "Линия NI-01: отвечает 1 из 1 контроллера");
  EXPECT_FALSE(NamedLockExists(kD2xxUsageMutex));  // given back
  EXPECT_EQ(a.Function("Enable"), 0);
  EXPECT_EQ(a.Function("Disable"), 0);
}

}  // namespace
}  // namespace nc::test
