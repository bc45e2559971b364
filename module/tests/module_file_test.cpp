// The module file as the host meets it: opened with dlopen, reached through "_mod_descrip" alone.
// Nothing of the module's code is linked into this program; the fake host answers the services and
// records what the module asked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_host.h"
#include "testing/transfer_stream.h"

namespace {

using Log = std::vector<std::string>;

// The module, loaded once for all tests as the host loads it.
class ModuleFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library = dlopen(KAVELMOR_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    descriptor = static_cast<const ModuleDescriptor*>(dlsym(library, "_mod_descrip"));
  }
  static void TearDownTestSuite() {
    if (library != nullptr) dlclose(library);
  }
  void SetUp() override { ASSERT_NE(descriptor, nullptr); }

  // Activates the shading server, as the host does before any instance exists.
  const ShadingServerTables& activateShading() {
    EXPECT_EQ(host.activateShading(*descriptor), 0);
    host.clearLog();
    return host.shadingServer();
  }

  static void* library;
  static const ModuleDescriptor* descriptor;
  FakeHost host;
};
void* ModuleFile::library = nullptr;
const ModuleDescriptor* ModuleFile::descriptor = nullptr;

TEST_F(ModuleFile, TheDescriptorCarriesTheFixedWordsAndBothServers) {
  EXPECT_EQ(descriptor->magic, 0x04121994u);
  EXPECT_EQ(descriptor->count, 3u);
  EXPECT_EQ(descriptor->version, 0x300u);
  EXPECT_EQ(descriptor->startup(), 4);
  const ServerEntry* servers = descriptor->servers;
  EXPECT_STREQ(servers[0].serverClass, "ShaderHandler");
  EXPECT_STREQ(servers[0].serverName, "QX_Kavelmor");
  EXPECT_STREQ(servers[1].serverClass, "ShaderInterface");
  EXPECT_EQ(servers[1].serverName, servers[0].serverName) << "one and the same name text";
  EXPECT_NE(servers[0].activate, nullptr);
  EXPECT_NE(servers[1].activate, nullptr);
  EXPECT_EQ(servers[2].serverClass, nullptr);
  EXPECT_EQ(servers[2].serverName, nullptr);
  EXPECT_EQ(servers[2].activate, nullptr);
  descriptor->shutdown(nullptr);
}

TEST_F(ModuleFile, ShadingActivationFillsTheTablesAndLooksUpTheServices) {
  HandlerRecord untouched{};
  EXPECT_EQ(findServer(*descriptor, "ShaderHandler")(3, FakeHost::lookup, &untouched), 1);
  EXPECT_EQ(untouched.evaluate, nullptr);
  EXPECT_TRUE(host.log.empty());

  ASSERT_EQ(host.activateShading(*descriptor), 0);
  const Log lookups = {"lookup(LW Item Info 3,0)",  "lookup(LW Light Info 3,0)",     "lookup(LW Object Info 4,0)",
                       "lookup(LW Image List 3,0)", "lookup(Surface Functions 2,0)", "lookup(LW Backdrop Info 2,0)"};
  EXPECT_EQ(host.log, lookups);
  const ShadingServerTables& tables = host.shadingServer();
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
  EXPECT_EQ(tables.handler.flags(nullptr), 1026);
  EXPECT_EQ(tables.item.usedItems(nullptr), nullptr);
}

TEST_F(ModuleFile, InstancesLiveSaveLoadAndCopyThroughTheTables) {
  const InstanceRoutines& routines = activateShading().instance;
  ShaderInstance* a = routines.create(nullptr, FakeHost::kSurface);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(routines.describe(a), "QX's Kavelmor version 0.12b");

  // Edit through the panel the way a user would, then save.
  InterfaceRecord record{a, nullptr, nullptr, nullptr};
  ASSERT_EQ(findServer(*descriptor, "ShaderInterface")(4, FakeHost::lookup, &record), 0);
  const PanelSet set = host.panelSeen.set;
  const PanelGet get = host.panelSeen.get;
  ASSERT_NE(set, nullptr);
  const std::int32_t on = 1;
  EXPECT_EQ(set(a, 0x8003, &on), 1);
  EXPECT_EQ(set(a, 0x8004, "Rim"), 1);
  TransferStream saved;
  const TransferState saving = saved.state(TransferStream::save);
  EXPECT_EQ(routines.save(a, &saving), 0);
  std::vector<unsigned char> rim = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 'R', 'i', 'm', 0};
  rim.resize(33, 0);
  EXPECT_EQ(saved.bytes, rim);

  // Load it into an instance of another surface; then copy the first onto a third.
  ShaderInstance* b = routines.create(nullptr, FakeHost::kOtherSurface);
  TransferStream stored;
  stored.bytes = rim;
  const TransferState loading = stored.state(TransferStream::load);
  EXPECT_EQ(routines.load(b, &loading), 0);
  EXPECT_STREQ(static_cast<const char*>(get(b, 0x8004)), "Rim");
  EXPECT_EQ(*static_cast<const std::int32_t*>(get(b, 0x8003)), 1);
  EXPECT_EQ(*static_cast<const double*>(get(b, 0x8002)), 1.0);

  ShaderInstance* c = routines.create(nullptr, FakeHost::kOtherSurface);
  EXPECT_EQ(routines.copy(c, a), 0);
  EXPECT_STREQ(static_cast<const char*>(get(c, 0x8004)), "Rim");
  host.clearLog();
  EXPECT_EQ(host.shadingServer().render.init(c), 0);
  const Log ownSurface = {"channelInt(other,ReflectionOptions)", "channelInt(other,RefractionOptions)"};
  EXPECT_EQ(host.log, ownSurface) << "the copy reads its own surface";

  for (ShaderInstance* instance : {a, b, c}) routines.destroy(instance);
}

TEST_F(ModuleFile, ThePanelIsDescribedToLWXPanel) {
  const InstanceRoutines& routines = activateShading().instance;
  ShaderInstance* instance = routines.create(nullptr, FakeHost::kSurface);
  InterfaceRecord record{instance, nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)};
  EXPECT_EQ(findServer(*descriptor, "ShaderInterface")(4, FakeHost::lookup, &record), 0);
  const Log calls = {"lookup(LWXPanel,0)",  "newPanel(1)",           "addHints(panel,0)",
                     "describeData(panel)", "attachInstance(panel)", "setPanelData(panel,0)"};
  EXPECT_EQ(host.log, calls);
  EXPECT_EQ(record.panel, FakeHost::kPanel);
  EXPECT_EQ(record.hostRoutine2, nullptr);
  EXPECT_EQ(record.hostRoutine3, nullptr);
  EXPECT_EQ(host.panelSeen.panelData, instance);
  EXPECT_STREQ(reinterpret_cast<const char*>(host.panelSeen.hints[2]), "QX's Kavelmor version 0.12b Options");
  EXPECT_EQ(*static_cast<const std::int32_t*>(host.panelSeen.get(instance, 0x8001)), 6);
  routines.destroy(instance);
}

TEST_F(ModuleFile, ShadesASampleAtTheRenderTime) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = tables.instance.create(nullptr, FakeHost::kSurface);
  FakeLight sun;
  sun.name = "Sun";
  sun.kind = kLightDistant;  // lit by the host: direction (0, -1, 0), white
  host.lights.push_back(sun);
  host.ambient = {0.25, 0.25, 0.25};
  host.backdrop = {0.5, 0.5, 0.5};
  EXPECT_EQ(tables.render.init(instance), 0);
  EXPECT_EQ(tables.render.newTime(instance, 48, 2.0), 0);

  ShaderAccess access = host.makeAccess();
  access.mirror = 0.5;
  host.clearLog();
  tables.handler.evaluate(instance, &access);
  tables.render.cleanup(instance);

  // Sun: base × 1; ambient: base × 0.25; mirror: 0.5 × the backdrop 0.5, untinted.
  EXPECT_EQ(access.replaceFraction, 1.0);
  EXPECT_EQ(access.replaceColor.x, 0.875);
  EXPECT_EQ(access.replaceColor.y, 0.5625);
  EXPECT_EQ(access.replaceColor.z, 1.5);
  EXPECT_EQ(host.callsNamed("ambientColor"), Log{"ambientColor(2)"});
  const Log backdrop = host.callsNamed("backdropColor");
  ASSERT_EQ(backdrop.size(), 1u);
  EXPECT_EQ(backdrop[0].rfind("backdropColor(2,", 0), 0u) << backdrop[0];
  tables.instance.destroy(instance);
}

// A stored block may hold any edge length. One that is not a number or infinite shades as a hard
// shadow, every ray aimed at the light's centre, and is saved back exactly as it was loaded.
TEST_F(ModuleFile, AStoredNonFiniteEdgeLengthShadesHardAndSavesBackUnchanged) {
  const ShadingServerTables& tables = activateShading();
  ShaderInstance* instance = tables.instance.create(nullptr, FakeHost::kSurface);
  host.lights.push_back(FakeLight{});
  host.lights[0].position = {0, 5, 0};  // straight above the sample at the origin
  std::vector<Vec3> cast;
  host.castDistance = [&cast](const Vec3&, const Vec3& direction) {
    cast.push_back(direction);
    return 2.5;  // everything is blocked halfway
  };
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
    ASSERT_EQ(tables.instance.load(instance, &loading), 0);

    cast.clear();
    ShaderAccess access = host.makeAccess();
    tables.handler.evaluate(instance, &access);
    ASSERT_EQ(cast.size(), 4u);
    for (const Vec3& direction : cast) {
      EXPECT_EQ(direction.x, 0.0);
      EXPECT_EQ(direction.y, 1.0);
      EXPECT_EQ(direction.z, 0.0);
    }
    EXPECT_EQ(access.replaceFraction, 1.0);
    EXPECT_TRUE(std::isfinite(access.replaceColor.x) && std::isfinite(access.replaceColor.y) &&
                std::isfinite(access.replaceColor.z));

    TransferStream saved;
    const TransferState saving = saved.state(TransferStream::save);
    EXPECT_EQ(tables.instance.save(instance, &saving), 0);
    EXPECT_EQ(saved.bytes, block);
  }
  tables.instance.destroy(instance);
}

}  // namespace
