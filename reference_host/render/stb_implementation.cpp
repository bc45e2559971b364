// The one place the stb image reader and writer are compiled. The reader reads PNG and Radiance HDR
// files only (image_file.cpp); its other decoders are left out.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_HDR
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
