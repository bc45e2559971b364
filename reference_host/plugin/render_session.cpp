/*
 * Runs one render session. It loads the module, serves a world built from the scene, activates the
 * shading server, and creates a shader instance for each surface that carries the shader. Each
 * instance gets its saved block and its panel edits; its settings are then read back through the
 * module's save routine and checked against the host's limits. init and newTime are called on
 * instances only after all of them are created. A failed construction undoes itself, and the
 * destructor calls cleanup, destroys the instances, releases the panels and stops serving the
 * world.
 */
#include "reference_host/plugin/render_session.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "reference_host/plugin/host_answers.h"
#include "reference_host/plugin/panel_service.h"
#include "reference_host/plugin/settings_block.h"
#include "reference_host/scene/message_text.h"

namespace {

// The instance's settings as the module holds them, wherever they came from (its defaults, a saved
// block, panel edits), read from the block its save routine writes: little-endian words.
std::uint64_t blockWord(const std::vector<std::uint8_t>& block, std::size_t offset, std::size_t bytes) {
  std::uint64_t word = 0;
  // Byte i is shifted left by 8·i. For example, bytes 01 02 read at offset 0 with a width of 2
  // give 0x0201.
  for (std::size_t i = 0; i < bytes; ++i) word |= std::uint64_t{block[offset + i]} << (8u * i);
  return word;
}

}  // namespace

void checkEdgeLength(double edgeLength) {
  static_assert(kLargestSceneNumber == 1e12, "the message below names the bound");
  // The comparison is negated so that NaN, which fails every comparison, is rejected along with
  // infinities and magnitudes above 1e12.
  if (!(std::fabs(edgeLength) <= kLargestSceneNumber)) {
    throw SettingsBlockError("l_size " + shownNumber(edgeLength) + ": expected a finite number from -1e12 to 1e12");
  }
}

namespace {

void checkShadowRays(std::int32_t sample, const Scene& scene) {
  // Rays per light are sample squared, formed in 64 bits: sample 10 gives 100, and zero or a
  // negative sample gives none.
  const long long rays = sample > 0 ? static_cast<long long>(sample) * sample : 0;
  if (rays > kMostShadowRaysPerLight) {
    throw SettingsBlockError("sample " + std::to_string(sample) + " asks for " + std::to_string(rays) +
                             " shadow rays per light for every shading sample; the host allows at most " +
                             std::to_string(kMostShadowRaysPerLight) + " (sample up to 100)");
  }
  // Every point and spot light counts, whatever the prefix filter would let through.
  long long lights = 0;
  // Each bool adds 0 or 1, so only point and spot lights are counted.
  for (const SceneLight& light : scene.lights) lights += light.kind == kLightPoint || light.kind == kLightSpot;
  // For example, sample 10 with 5 such lights gives 500 rays, which is compared against the
  // per-sample limit.
  if (rays * lights > kMostShadowRaysPerSample) {
    throw SettingsBlockError("sample " + std::to_string(sample) + " with " + std::to_string(lights) +
                             " point and spot lights asks for " + std::to_string(rays * lights) +
                             " shadow rays for every shading sample; the host allows at most " +
                             std::to_string(kMostShadowRaysPerSample));
  }
}

// The one check of a surface's settings before rendering, on what the module holds after the saved
// block and the panel edits.
void checkSettings(const std::vector<std::uint8_t>& block, const Scene& scene) {
  if (block.size() != kSavedSettingsBytes) {
    throw SettingsBlockError("the module saved a settings block of " + std::to_string(block.size()) + " bytes, not " +
                             std::to_string(kSavedSettingsBytes));
  }
  // The first four bytes hold the sample count, read unsigned and reinterpreted as signed. Bytes 4
  // to 11 hold the bits of the edge length, copied into a double.
  const auto sample = static_cast<std::int32_t>(static_cast<std::uint32_t>(blockWord(block, 0, 4)));
  double edgeLength = 0.0;
  const std::uint64_t edgeBits = blockWord(block, 4, 8);
  std::memcpy(&edgeLength, &edgeBits, sizeof edgeLength);
  checkEdgeLength(edgeLength);
  checkShadowRays(sample, scene);
}

}  // namespace

RenderSession::RenderSession(const std::string& modulePath, Scene scene, int frame) {
  // The served world is a single process-wide pointer, so a second session would replace the first
  // one's world.
  if (servedWorld() != nullptr) throw std::logic_error("only one render session at a time");
  // The module is loaded before the world is served, so a load failure throws before anything
  // needs undoing.
  module_ = std::make_unique<ModuleFile>(modulePath);
  world_ = std::make_unique<HostWorld>(std::move(scene));
  serveWorld(world_.get());
  try {
    module_->activateShader(lookupService);
    binding_.evaluate = module_->evaluate();
    answerSamples(binding_);
    binding_.instances.assign(world_->scene().surfaces.size(), nullptr);
    for (std::size_t i = 0; i < world_->scene().surfaces.size(); ++i) {
      if (world_->scene().surfaces[i].carriesShader) createInstance(static_cast<int>(i));
    }
    // init runs only after every instance has been created and checked, and newTime only after
    // every init.
    for (ShaderInstance* instance : binding_.instances) {
      if (instance != nullptr) module_->renderRoutines().init(instance);
    }
    for (ShaderInstance* instance : binding_.instances) {
      if (instance != nullptr) module_->renderRoutines().newTime(instance, frame, world_->scene().time);
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the instances and the served
    // world are undone here before rethrowing.
    destroyInstances();
    serveWorld(nullptr);
    throw;
  }
}

RenderSession::~RenderSession() {
  for (ShaderInstance* instance : binding_.instances) {
    // cleanup is optional; the module may leave it null.
    if (instance != nullptr && module_->renderRoutines().cleanup != nullptr)
      module_->renderRoutines().cleanup(instance);
  }
  destroyInstances();
  serveWorld(nullptr);
}

void RenderSession::createInstance(int surface) {
  const SceneSurface& settings = world_->scene().surfaces[surface];
  // The instance is stored before any setting is applied, so a later failure still leaves it for
  // destroyInstances to free.
  ShaderInstance* instance = module_->instanceRoutines().create(nullptr, world_->surfaceHandle(surface));
  if (instance == nullptr)
    throw std::runtime_error("the module could not create an instance for surface \"" + shownText(settings.name) +
                             "\"");
  binding_.instances[surface] = instance;
  const ShaderSettings& wanted = settings.shader;
  try {
    // A saved block is loaded first, and panel settings then override the values it held.
    if (wanted.savedBlockHex) loadSettingsBlock(module_->instanceRoutines(), instance, fromHex(*wanted.savedBlockHex));
    if (wanted.sample || wanted.lSize || wanted.usePrefix || wanted.prefix) {
      HostPanel* panel = module_->activateInterface(lookupService, instance);
      if (panel == nullptr) throw PanelError("the module built no options panel");
      applySettings(*panel, wanted);
    }
    // The check reads what the module saves back, so it covers defaults, the loaded block and
    // panel edits alike.
    checkSettings(saveSettingsBlock(module_->instanceRoutines(), instance), world_->scene());
  } catch (const std::runtime_error& error) {
    // Every runtime_error, ModuleError and PanelError included, is rethrown as a plain
    // runtime_error prefixed with the surface name.
    throw std::runtime_error("surface \"" + shownText(settings.name) + "\": " + error.what());
  }
}

void RenderSession::destroyInstances() {
  for (ShaderInstance*& instance : binding_.instances) {
    if (instance != nullptr) module_->instanceRoutines().destroy(instance);
    instance = nullptr;
  }
  // releasePanels clears every panel in the process, so it runs after all instances are gone.
  releasePanels();
}

std::vector<std::uint8_t> RenderSession::savedSettings(int surface) const {
  ShaderInstance* shaderInstance = instance(surface);
  // A surface without an instance gives an empty block.
  return shaderInstance ? saveSettingsBlock(module_->instanceRoutines(), shaderInstance) : std::vector<std::uint8_t>{};
}

std::string RenderSession::description(int surface) const {
  ShaderInstance* shaderInstance = instance(surface);
  const char* text = shaderInstance ? module_->instanceRoutines().describe(shaderInstance) : nullptr;
  // A null description from the module becomes an empty string.
  return text ? text : "";
}
