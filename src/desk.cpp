// desk: the arithmetic the desktop layers share: picture fit, controller byte, data folder, pacing.
// Leaves out every call to a window system; the layers feed these functions what they read.
#include "desk.h"

#include <cstring>

const double FRAME_RATE = 60.0988;

const char DESK_HELP[] =
    "uso: tembrixo [--scale N] [--fullscreen] [--interp] [--trace-missing arq] [--frames N]\n"
    "              [--dump arq.ppm] [--trocar-rom] [sua_rom.nes]\n"
    "  --scale N            janela de 256xN por 240xN (padrao 3)\n"
    "  --fullscreen         comeca em tela cheia\n"
    "  --interp             nunca usa o codigo nativo recompilado\n"
    "  --trace-missing ARQ  lista cada endereco da PRG que rodou sem bloco nativo\n"
    "  --frames N           para depois de N quadros e mostra o hash da imagem\n"
    "  --dump ARQ           grava o ultimo quadro como imagem PPM ao sair\n"
    "  --trocar-rom         esquece a copia guardada e pergunta por uma ROM\n"
    "  --help               esta ajuda\n"
    "Sem ROM, roda a copia da ultima ROM guardada na pasta de dados.\n";

// as the headless program reads it: anywhere on the line
int wants_help(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--help")) return 1;
    return 0;
}

// Keeps the 256:240 aspect with no integer scaling; in the wide case the height can fall a
// pixel short, which leaves a one-pixel bar along the bottom.
fit_rect fit_picture(int w, int h)
{
    fit_rect r;
    if ((int64_t)w * 240 >= (int64_t)h * 256) {
        r.w = (int)((int64_t)h * 256 / 240);
        r.x = (w - r.w) / 2;
    } else {
        r.w = w;
        r.x = 0;
    }
    r.h = (int)((int64_t)r.w * 240 / 256);
    r.y = (h - r.h) / 2;
    return r;
}

void client_size(int scale, int *w, int *h)
{
    if (scale <= 0) scale = 3;
    *w = 256 * scale;
    *h = 240 * scale;
}

// keys already holds the keyboard's controller bits; the pad adds its own, then opposite
// directions cancel on the merged byte, so one on each device cancels too.
uint8_t pad_merge(uint8_t keys, int pad_ok, uint16_t buttons, int lx, int ly)
{
    int b = keys;
    if (pad_ok) {
        if (buttons & (PAD_B | PAD_Y)) b |= 0x01;
        if (buttons & (PAD_A | PAD_X)) b |= 0x02;
        if (buttons & PAD_BACK) b |= 0x04;
        if (buttons & PAD_START) b |= 0x08;
        if ((buttons & PAD_UP) || ly > 12000) b |= 0x10;
        if ((buttons & PAD_DOWN) || ly < -12000) b |= 0x20;
        if ((buttons & PAD_LEFT) || lx < -12000) b |= 0x40;
        if ((buttons & PAD_RIGHT) || lx > 12000) b |= 0x80;
    }
    if ((b & 0x30) == 0x30) b &= ~0x30;
    if ((b & 0xC0) == 0xC0) b &= ~0xC0;
    return (uint8_t)b;
}

// d holds the executable's path of length n in a buffer of cap characters; a failed or
// cut-off path gives no folder at all.
const char *data_dir_cut(char *d, int n, int cap)
{
    if (n <= 0 || n >= cap) return "";
    for (int i = n - 1; i >= 0; i--) {
        if (d[i] == '\\' || d[i] == '/') {
            d[i + 1] = 0;
            return d;
        }
    }
    d[0] = 0;
    return d;
}

int64_t frame_period(int64_t ticks_per_second)
{
    return (int64_t)((double)ticks_per_second / FRAME_RATE);
}
