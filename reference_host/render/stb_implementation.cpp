// The one place the stb image reader and writer are compiled. The host reads Radiance HDR files with
// the reader (image_hdr.cpp); its PNG decoder is there for the tests, which check written pictures
// with a decoder of their own. Its other decoders are left out.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_HDR
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
