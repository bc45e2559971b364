#include "reference_host/scene/default_scene.h"

// A floor with a crate, a mirror ball and a glass ball under the built-in sky. "Soft Key", a spot,
// and "Soft Fill", a dimmer point light, match the surfaces' prefix "Soft": the shader lights them
// itself and their ray-traced shadows come out soft, the boldest in the picture. "Hard Rim" casts
// ray-traced shadows too, but the prefix filter leaves it to the host: its shadows stay hard, for
// contrast. All values are linear light.
const char* defaultSceneText() {
  return R"json({
  "render": {"width": 640, "height": 480, "max_depth": 6, "pixel_samples": 4},
  "camera": {"position": [0.0, 2.6, 8.5], "look_at": [0.0, 0.9, 0.0], "fov_degrees": 38},
  "ambient": [0.01, 0.01, 0.012],
  "indirect": {"kind": "hemisphere", "sky": [0.02, 0.024, 0.032], "ground": [0.008, 0.007, 0.006]},
  "images": {"sky": {"builtin": "sky"}},
  "backdrop": {"image": "sky"},
  "lights": [
    {"name": "Soft Key", "kind": "spot", "position": [6.0, 5.0, 2.0], "target": [-0.5, 0.3, -0.3],
     "color": [1.0, 0.93, 0.82], "intensity": 1.5, "cone_degrees": 42, "edge_degrees": 12, "shadow": "ray_traced"},
    {"name": "Soft Fill", "kind": "point", "position": [-4.0, 4.0, 3.0], "color": [0.55, 0.65, 0.9],
     "intensity": 0.3, "falloff": "inverse_square", "range": 5.5, "shadow": "ray_traced"},
    {"name": "Hard Rim", "kind": "point", "position": [-5.0, 6.0, -5.0], "color": [1.0, 0.85, 0.6],
     "intensity": 0.14, "shadow": "ray_traced"}
  ],
  "surfaces": {
    "Floor": {"color": [0.55, 0.53, 0.5], "diffuse": 0.9, "specular": 0.04, "roughness": 0.3,
              "shader": {"sample": 6, "l_size": 1.6, "use_prefix": true, "prefix": "Soft"}},
    "Crate": {"color": [0.6, 0.12, 0.06], "diffuse": 0.9, "specular": 0.2, "roughness": 0.08,
              "shader": {"sample": 6, "l_size": 1.6, "use_prefix": true, "prefix": "Soft"}},
    "Chrome": {"color": [0.9, 0.9, 0.92], "diffuse": 0.03, "specular": 0.6, "roughness": 0.02, "mirror": 0.85,
               "reflection": {"source": "ray_trace_then_image", "image": "sky"},
               "shader": {"sample": 6, "l_size": 1.6, "use_prefix": true, "prefix": "Soft"}},
    "Glass": {"color": [0.8, 1.0, 0.9], "diffuse": 0.0, "specular": 0.8, "roughness": 0.01, "mirror": 0.06,
              "transparency": 0.92, "refractive_index": 1.5, "filter_tint": 0.4,
              "reflection": {"source": "ray_trace_then_image", "image": "sky"},
              "refraction": {"source": "ray_trace_then_image", "image": "sky"},
              "shader": {"sample": 6, "l_size": 1.6, "use_prefix": true, "prefix": "Soft"}}
  },
  "objects": [
    {"name": "Floor", "shape": "plane", "center": [0, 0, 0], "size": [120, 120], "surface": "Floor"},
    {"name": "Crate", "shape": "box", "min": [-3.1, 0.0, -0.7], "max": [-1.8, 1.3, 0.6], "surface": "Crate"},
    {"name": "Mirror ball", "shape": "sphere", "center": [-0.2, 1.0, -0.6], "radius": 1.0, "surface": "Chrome"},
    {"name": "Glass ball", "shape": "sphere", "center": [2.0, 0.75, 0.7], "radius": 0.75, "surface": "Glass"}
  ]
})json";
}
