// The module file as the host meets it, reached through "_mod_descrip" alone. One source for every
// build of the file: the native and 32-bit shared objects (opened with dlopen) and the Windows DLL,
// opened with the project's PE loader in the 32-bit build and with LoadLibraryA in the Windows build
// that runs under Wine, every call made at a stack misalignment of 0, 4, 8 and 12 in turn and
// checked against the calling convention's rules. Nothing of the module's code is linked into this
// program; the fake host answers the services and records what the module asked.
#include "testing/module_file.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/busy_sample.h"
#include "testing/fake_host.h"
#include "testing/module_call.h"
#include "testing/shadow_reference.h"
#include "testing/surroundings_cases.h"
#include "testing/transfer_stream.h"
#include "testing/vec_matchers.h"

namespace {

using Log = std::vector<std::string>;

// The module, loaded afresh for each test as the host loads it, so that every test starts from the
// state a load leaves (its random sequence at the first draw included).
class ModuleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = ModuleFile::open(KAVELMOR_MODULE_FILE);
    descriptor = &module->descriptor();
  }
  void TearDown() override {
    host.reset();  // deactivates the module's shading server before the file goes
    module.reset();
#if KAVELMOR_FOREIGN_CALLS
    EXPECT_EQ(takeForeignCallFaults(), std::vector<std::string>{}) << "calls into the DLL that broke a rule";
#endif
  }

  // Activates the shading server, as the host does before any instance exists.
  const ShadingServerTables& activateShading() {
    EXPECT_EQ(host->activateShading(*descriptor), 0);
    host->clearLog();
    return host->shadingServer();
  }

  // Loads a stored block with these settings (no prefix) into the instance.
  void loadSettings(const ShadingServerTables& tables, ShaderInstance* instance, std::int32_t sample, double edge) {
    TransferStream stored;
    stored.bytes = settingsBlock(sample, edge);
    const TransferState loading = stored.state(TransferStream::load);
    ASSERT_EQ(callModule(tables.instance.load, instance, &loading), 0);
  }

  std::unique_ptr<ModuleFile> module;
  const ModuleDescriptor* descriptor = nullptr;
  std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
};

TEST_F(ModuleFileTest, TheDescriptorCarriesTheFixedWordsAndBothServers) {
  EXPECT_EQ(descriptor->magic, 0x04121994u);
  EXPECT_EQ(descriptor->count, 3u);
  EXPECT_EQ(descriptor->version, 0x300u);
  EXPECT_EQ(callModule(descriptor->startup), 4);
  EXPECT_EQ(callModule(descriptor->startup), 4) << "every time";
  const ServerEntry* servers = descriptor->servers;
  EXPECT_STREQ(servers[0].serverClass, "ShaderHandler");
  EXPECT_STREQ(servers[0].serverName, "QX_Kavelmor");
  EXPECT_STREQ(servers[1].serverClass, "ShaderInterface");
  EXPECT_EQ(servers[1].serverName, servers[0].serverName) << "one and the same name text";
  EXPECT_NE(servers[0].activate, nullptr);
  EXPECT_NE(servers[1].activate, nullptr);
  EXPECT_EQ(servers[0].reserved, nullptr);
  EXPECT_EQ(servers[2].serverClass, nullptr);
  EXPECT_EQ(servers[2].serverName, nullptr);
  EXPECT_EQ(servers[2].activate, nullptr);
  callModule(descriptor->shutdown, nullptr);
}

TEST_F(ModuleFileTest, ShadingActivationFillsTheTablesAndLooksUpTheServices) {
  HandlerRecord untouched{};
  EXPECT_EQ(callModule(findServer(*descriptor, "ShaderHandler"), 3, FakeHost::lookup, &untouched), 1);
  EXPECT_EQ(untouched.evaluate, nullptr);
  EXPECT_TRUE(host->log.empty());

  ASSERT_EQ(host->activateShading(*descriptor), 0);
  const Log lookups = {"lookup(LW Item Info 3,0)",  "lookup(LW Light Info 3,0)",     "lookup(LW Object Info 4,0)",
                       "lookup(LW Image List 3,0)", "lookup(Surface Functions 2,0)", "lookup(LW Backdrop Info 2,0)"};
  EXPECT_EQ(host->log, lookups);
  const ShadingServerTables& tables = host->shadingServer();
  EXPECT_EQ(tables.instance.load, tables.instance.save);
  for (const void* routine :
       {reinterpret_cast<const void*>(tables.instance.create), reinterpret_cast<const void*>(tables.instance.destroy),
        reinterpret_cast<const void*>(tables.instance.copy), reinterpret_cast<const void*>(tables.instance.load),
        reinterpret_cast<const void*>(tables.instance.describe), reinterpret_cast<const void*>(tables.item.usedItems),
        reinterpret_cast<const void*>(tables.item.itemIdChanged), reinterpret_cast<const void*>(tables.render.init),
        reinterpret_cast<const void*>(tables.render.cleanup), reinterpret_cast<const void*>(tables.render.newTime),
        reinterpret_cast<const void*>(tables.handler.evaluate), reinterpret_cast<const void*>(tables.handler.flags)}) {
    EXPECT_NE(routine, nullptr);
  }
  EXPECT_EQ(callModule(tables.handler.flags, nullptr), 1026);
  EXPECT_EQ(callModule(tables.item.usedItems, nullptr), nullptr);
}

TEST_F(ModuleFileTest, InstancesLiveSaveLoadAndCopyThroughTheTables) {
  const InstanceRoutines& routines = activateShading().instance;
  ShaderInstance* a = callModule(routines.create, nullptr, FakeHost::kSurface);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(callModule(routines.describe, a), "QX's Kavelmor version 0.12b");

  // Edit through the panel the way a user would, then save.
  InterfaceRecord record{a, nullptr, nullptr, nullptr};
  ASSERT_EQ(callModule(findServer(*descriptor, "ShaderInterface"), 4, FakeHost::lookup, &record), 0);
  const PanelSet set = host->panelSeen.set;
  const PanelGet get = host->panelSeen.get;
  ASSERT_NE(set, nullptr);
  const std::int32_t on = 1;
  EXPECT_EQ(callModule(set, a, 0x8003, &on), 1);
  EXPECT_EQ(callModule(set, a, 0x8004, "Rim"), 1);
  TransferStream saved;
  const TransferState saving = saved.state(TransferStream::save);
  EXPECT_EQ(callModule(routines.save, a, &saving), 0);
  std::vector<unsigned char> rim = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 'R', 'i', 'm', 0};
  rim.resize(33, 0);
  EXPECT_EQ(saved.bytes, rim);
  ASSERT_EQ(saved.requests.size(), 4u);
  const std::int32_t counts[] = {4, 8, 4, 17};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(saved.requests[i].byteCount, counts[i]);

  // Load it into an instance of another surface; then copy the first onto a third.
  ShaderInstance* b = callModule(routines.create, nullptr, FakeHost::kOtherSurface);
  TransferStream stored;
  stored.bytes = rim;
  const TransferState loading = stored.state(TransferStream::load);
  EXPECT_EQ(callModule(routines.load, b, &loading), 0);
  EXPECT_STREQ(static_cast<const char*>(callModule(get, b, 0x8004)), "Rim");
  EXPECT_EQ(*static_cast<const std::int32_t*>(callModule(get, b, 0x8003)), 1);
  EXPECT_EQ(*static_cast<const double*>(callModule(get, b, 0x8002)), 1.0);

  ShaderInstance* c = callModule(routines.create, nullptr, FakeHost::kOtherSurface);
  EXPECT_EQ(callModule(routines.copy, c, a), 0);
  EXPECT_STREQ(static_cast<const char*>(callModule(get, c, 0x8004)), "Rim");
  host->clearLog();
  EXPECT_EQ(callModule(host->shadingServer().render.init, c), 0);
  const Log ownSurface = {"channelInt(other,ReflectionOptions)", "channelInt(other,RefractionOptions)"};
  EXPECT_EQ(host->log, ownSurface) << "the copy reads its own surface";

  for (ShaderInstance* instance : {a, b, c}) callModule(routines.destroy, instance);
}

TEST_F(ModuleFileTest, ThePanelIsDescribedToLWXPanel) {
  const InstanceRoutines& routines = activateShading().instance;
  ShaderInstance* instance = callModule(routines.create, nullptr, FakeHost::kSurface);
  InterfaceRecord record{instance, nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)};
  EXPECT_EQ(callModule(findServer(*descriptor, "ShaderInterface"), 4, FakeHost::lookup, &record), 0);
  const Log calls = {"lookup(LWXPanel,0)",  "newPanel(1)",           "addHints(panel,0)",
                     "describeData(panel)", "attachInstance(panel)", "setPanelData(panel,0)"};
  EXPECT_EQ(host->log, calls);
  EXPECT_EQ(record.panel, FakeHost::kPanel);
  EXPECT_EQ(record.hostRoutine2, nullptr);
  EXPECT_EQ(record.hostRoutine3, nullptr);
  EXPECT_EQ(host->panelSeen.panelData, instance);
  EXPECT_EQ(host->panelSeen.attachedInstance, instance);
  EXPECT_EQ(host->panelSeen.hints[0], 0x3D000B03u);
  EXPECT_STREQ(reinterpret_cast<const char*>(host->panelSeen.hints[2]), "QX's Kavelmor version 0.12b Options");
  const char* labels[] = {"Sampling count:", "Light size:", "Use prefix:", "Light prefix:"};
  const char* keys[] = {"sample", "l_size", "use_prefix", "prefix"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(host->panelSeen.controls[i].id, 0x8001u + i);
    EXPECT_STREQ(host->panelSeen.controls[i].label, labels[i]);
    EXPECT_STREQ(host->panelSeen.data[i].dataKey, keys[i]);
  }
  EXPECT_EQ(host->panelSeen.controls[4].id, 0u);
  EXPECT_EQ(*static_cast<const std::int32_t*>(callModule(host->panelSeen.get, instance, 0x8001)), 6);
  EXPECT_EQ(callModule(host->panelSeen.get, instance, 0x8005), nullptr);
  EXPECT_EQ(callModule(host->panelSeen.set, instance, 0x8005, "x"), 0);
  callModule(routines.destroy, instance);
}

TEST_F(ModuleFileTest, ShadesASampleAtTheRenderTime) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  FakeLight sun;
  sun.name = "Sun";
  sun.kind = kLightDistant;  // lit by the host: direction (0, -1, 0), white
  host->lights.push_back(sun);
  host->ambient = {0.25, 0.25, 0.25};
  host->backdrop = {0.5, 0.5, 0.5};
  EXPECT_EQ(callModule(tables.render.init, instance), 0);
  EXPECT_EQ(callModule(tables.render.newTime, instance, 48, 2.0), 0);

  ShaderAccess access = host->makeAccess();
  access.mirror = 0.5;
  host->clearLog();
  callModule(tables.handler.evaluate, instance, &access);
  callModule(tables.render.cleanup, instance);

  // Sun: base × 1; ambient: base × 0.25; mirror: 0.5 × the backdrop 0.5, untinted.
  EXPECT_EQ(access.replaceFraction, 1.0);
  EXPECT_TRUE(vecExact(access.replaceColor, {0.875, 0.5625, 1.5}));
  EXPECT_EQ(host->callsNamed("ambientColor"), Log{"ambientColor(2)"});
  const Log backdrop = host->callsNamed("backdropColor");
  ASSERT_EQ(backdrop.size(), 1u);
  EXPECT_EQ(backdrop[0].rfind("backdropColor(2,", 0), 0u) << backdrop[0];
  callModule(tables.instance.destroy, instance);
}

// A point light straight above the sample, lit by the module itself: n × n shadow rays toward the
// jittered cells of a square of edge 2 around it, every ray that climbs toward +x blocked. The rays
// and the colour are recomputed from the random sequence the freshly loaded module starts with.
TEST_F(ModuleFileTest, AnOwnPathLightCastsTheJitteredGridAndShadesItsSoftShadowExactly) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  constexpr int n = 4;
  constexpr double edge = 2.0;
  loadSettings(tables, instance, n, edge);
  FakeLight key;
  key.name = "Key";
  key.position = {0, 5, 0};
  key.colour = {1, 0.5, 0.25};
  host->lights.push_back(key);
  host->ambient = {0, 0, 0};
  std::vector<Vec3> cast;
  host->castDistance = [&cast](const Vec3&, const Vec3& direction) {
    cast.push_back(direction);
    return direction.x > 0.0 ? 1.0 : -1.0;
  };

  ShaderAccess access = host->makeAccess();  // the sample at the origin, facing up, base (0.5, 0.25, 1)
  callModule(tables.handler.evaluate, instance, &access);

  const std::vector<int> draws = referenceDraws(3 + 2 * n * n);
  const std::vector<ReferenceRay> rays = referenceRays(draws, 0, n, edge, {0, 0, 0}, key.position, {0, -1, 0});
  ASSERT_EQ(cast.size(), rays.size());
  Vec3 colour = key.colour;
  const Vec3 share{colour.x / (n * n), colour.y / (n * n), colour.z / (n * n)};
  int blocked = 0;
  for (std::size_t i = 0; i < rays.size(); ++i) {
    EXPECT_TRUE(vecExact(cast[i], rays[i].direction)) << "ray " << i;
    if (rays[i].direction.x > 0.0 && 1.0 < rays[i].distance) {
      colour = {colour.x - share.x, colour.y - share.y, colour.z - share.z};
      ++blocked;
    }
  }
  EXPECT_GT(blocked, 0);
  EXPECT_LT(blocked, n * n) << "a soft shadow, partly lit";
  // Straight above: the cosine is 1; no ambient, highlight, mirror or transparency.
  const Vec3 base = access.baseColor;
  EXPECT_EQ(access.replaceFraction, 1.0);
  EXPECT_TRUE(vecExact(access.replaceColor, {base.x * colour.x, base.y * colour.y, base.z * colour.z}));
  callModule(tables.instance.destroy, instance);
}

// The hand-worked cases of testing/surroundings_cases.h, and the rays they trace.
TEST_F(ModuleFileTest, RefractionAndReflectionAreTracedAndBlendedExactly) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  for (const SurroundingsCase& c : kSurroundingsCases) {
    ShaderAccess access = host->makeAccess();
    setUpSurroundingsCase(*host, access, c);
    host->clearLog();
    callModule(tables.handler.evaluate, instance, &access);
    EXPECT_TRUE(vecExact(access.replaceColor, c.expected)) << c.what;
    // Straight down: a traced refraction goes on down, a traced reflection looks straight up.
    Log traced, backdrop;
    (c.refraction == 1 ? traced : backdrop)
        .push_back(c.refraction == 1 ? "traceColor((0 0 0),(0 -1 0))" : "backdropColor(0,(0 -1 0))");
    (c.reflection == 1 ? traced : backdrop)
        .push_back(c.reflection == 1 ? "traceColor((0 0 0),(0 1 0))" : "backdropColor(0,(0 1 0))");
    EXPECT_EQ(host->callsNamed("traceColor"), traced) << c.what;
    EXPECT_EQ(host->callsNamed("backdropColor"), backdrop) << c.what;
  }
  callModule(tables.instance.destroy, instance);
}

// A host built by another compiler keeps the stack aligned to 4 bytes only: the module must shade
// the same bits whatever ESP % 16 it is entered with. Four calls in a row take the four turns.
TEST_F(ModuleFileTest, ShadesTheSameBitsAtEveryStackAlignment) {
#if KAVELMOR_FOREIGN_CALLS
  const auto callsBefore = foreignCallsByMisalignment();
#endif
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  loadSettings(tables, instance, 3, 0.0);  // a hard shadow: every call casts the same rays
  setUpBusyScene(*host);
  std::vector<Vec3> colours;
  for (int turn = 0; turn < 4; ++turn) {
    ShaderAccess access = busySample(*host);
    callModule(tables.handler.evaluate, instance, &access);
    colours.push_back(access.replaceColor);
  }
  for (int turn = 1; turn < 4; ++turn) EXPECT_TRUE(vecExact(colours[turn], colours[0])) << "turn " << turn;
  callModule(tables.instance.destroy, instance);
#if KAVELMOR_FOREIGN_CALLS
  // Counted by the stack the trampoline made for each call into the DLL.
  if (std::string(module->kind()) == "PE32 DLL") {
    const auto callsAfter = foreignCallsByMisalignment();
    for (std::size_t index = 0; index < 4; ++index)
      EXPECT_GE(callsAfter[index] - callsBefore[index], 1u) << "calls at ESP % 16 == " << 4 * index;
  }
#endif
}

// A stored block may hold any edge length. One that is not a number or infinite shades as a hard
// shadow, every ray aimed at the light's centre, and is saved back exactly as it was loaded.
TEST_F(ModuleFileTest, AStoredNonFiniteEdgeLengthShadesHardAndSavesBackUnchanged) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  host->lights.push_back(FakeLight{});
  host->lights[0].position = {0, 5, 0};  // straight above the sample at the origin
  std::vector<Vec3> cast;
  host->castDistance = [&cast](const Vec3&, const Vec3& direction) {
    cast.push_back(direction);
    return 2.5;  // everything is blocked halfway
  };
  // The colour of an edge of 0, a hard shadow: every ray aims at the centre, whatever the draws.
  loadSettings(tables, instance, 2, 0.0);
  ShaderAccess hard = host->makeAccess();
  callModule(tables.handler.evaluate, instance, &hard);
  ASSERT_EQ(cast.size(), 4u);

  const unsigned char edgeLengths[][8] = {
      {0, 0, 0, 0, 0, 0, 0xF8, 0x7F},  // NaN
      {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},  // +infinity
      {0, 0, 0, 0, 0, 0, 0xF0, 0xFF},  // -infinity
  };
  for (const auto& edgeLength : edgeLengths) {
    std::vector<unsigned char> block = {2, 0, 0, 0};
    block.insert(block.end(), edgeLength, edgeLength + 8);
    block.resize(33, 0);
    TransferStream stored;
    stored.bytes = block;
    const TransferState loading = stored.state(TransferStream::load);
    ASSERT_EQ(callModule(tables.instance.load, instance, &loading), 0);

    cast.clear();
    ShaderAccess access = host->makeAccess();
    callModule(tables.handler.evaluate, instance, &access);
    ASSERT_EQ(cast.size(), 4u);
    for (const Vec3& direction : cast) EXPECT_TRUE(vecExact(direction, {0, 1, 0}));
    EXPECT_EQ(access.replaceFraction, 1.0);
    EXPECT_TRUE(vecExact(access.replaceColor, hard.replaceColor));

    TransferStream saved;
    const TransferState saving = saved.state(TransferStream::save);
    EXPECT_EQ(callModule(tables.instance.save, instance, &saving), 0);
    EXPECT_EQ(saved.bytes, block);
  }
  callModule(tables.instance.destroy, instance);
}

// The host's SSE floating-point mode for as long as it lives (MXCSR: rounding, flush-to-zero,
// denormals-are-zero), as a host or another plug-in in its process may leave it.
class HostMxcsr {
 public:
  static constexpr unsigned kDefault = 0x1F80;                 // round to nearest, every exception masked
  static constexpr unsigned kFlushToZero = kDefault | 0x8040;  // FTZ and DAZ
  static constexpr unsigned kTowardZero = kDefault | 0x6000;   // round toward zero
  explicit HostMxcsr(unsigned mode) : saved_(_mm_getcsr()) { _mm_setcsr(mode); }
  ~HostMxcsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

// The product a * b as the host's mode rounds it: one SSE2 multiplication, which the compiler may
// neither fold nor move out of the mode.
double productIn(unsigned mode, double a, double b) {
  const HostMxcsr host(mode);
  __asm__ volatile("mulsd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

// The module computes in the mode its host keeps: a host that rounds toward zero or flushes subnormal
// results to zero gets its module's results rounded or flushed the same way (the few that change),
// and finds its mode as it left it after the call. A light that the host path lights straight from
// above gives the base colour times the light's colour, one product.
TEST_F(ModuleFileTest, ShadesInTheFloatingPointModeTheHostKeeps) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = callModule(tables.instance.create, nullptr, FakeHost::kSurface);
  FakeLight sun;
  sun.kind = kLightDistant;  // lit by the host: direction (0, -1, 0)
  host->lights.push_back(sun);
  host->ambient = {0, 0, 0};
  struct Case {
    unsigned mode;
    Vec3 base, light;
  };
  const Vec3 base{0.3, 0.7, 1e-160};
  const Vec3 light{0.1, 1.0 / 3.0, 1e-150};  // the blue product is subnormal
  for (unsigned mode : {HostMxcsr::kDefault, HostMxcsr::kTowardZero, HostMxcsr::kFlushToZero}) {
    host->lights[0].hostColour = light;
    ShaderAccess access = host->makeAccess();
    access.baseColor = base;
    {
      const HostMxcsr hostMode(mode);
      callModule(tables.handler.evaluate, instance, &access);
      EXPECT_EQ(_mm_getcsr() & ~0x3Fu, mode) << std::hex << mode;  // all but the sticky exception flags
    }
    const Vec3 expected{productIn(mode, base.x, light.x), productIn(mode, base.y, light.y),
                        productIn(mode, base.z, light.z)};
    EXPECT_TRUE(vecExact(access.replaceColor, expected)) << std::hex << mode << ": " << formatVec(access.replaceColor);
  }
  // The case tells the modes apart.
  EXPECT_NE(productIn(HostMxcsr::kDefault, base.y, light.y), productIn(HostMxcsr::kTowardZero, base.y, light.y));
  EXPECT_NE(productIn(HostMxcsr::kDefault, base.z, light.z), 0.0);
  EXPECT_EQ(productIn(HostMxcsr::kFlushToZero, base.z, light.z), 0.0);
  callModule(tables.instance.destroy, instance);
}

}  // namespace
