// png: the desktop programs' screenshots, written with stb_image_write from Debian's libstb.
// Leaves out the choice of name, which the desktop layers make with shot_name.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include <cstdio>

#include "core.h"
#include "files.h"
#include "desk.h"
#include "png.h"

struct sink {
    FILE *f;
    int bad;
}; // the file being written and whether a write fell short

static void put(void *ctx, void *data, int size) {
    sink *s = (sink *)ctx;
    if (fwrite(data, 1, (size_t)size, s->f) != (size_t)size) s->bad = 1;
}

// The frame buffer's pixels as they are, 0xFFRRGGBB, turned into rows of red, green and blue.
int png_write(const char *path, const uint32_t *pic) {
    static uint8_t rgb[256 * 240 * 3];
    pic_rgb(pic, rgb);
    // written beside and put in place whole, so that a kill never leaves a cut picture
    char tmp[PATH_CAP];
    sink s = {create_temp(path, tmp, sizeof tmp), 0};
    if (!s.f) return 0;
    int good = stbi_write_png_to_func(put, &s, 256, 240, 3, rgb, 256 * 3) != 0 && !s.bad;
    return finish_new(s.f, tmp, path, good);
}

// The first free number, so that no screenshot is ever written over, nor through a link that
// stands at its name; 0 when none is left.
int png_shot(const char *dir, const uint32_t *pic, char *name, int cap) {
    for (int n = 1; n <= 9999; n++) {
        if (!shot_name(name, cap, dir, n)) return 0;
        if (exists_any(name)) continue;
        return png_write(name, pic) ? n : 0;
    }
    return 0;
}
