// platform_headless: the Runner's services with no window, no sound device and no pacing.
// Adds the automation options: scripted input, WAV, frame and instruction logs, memory dump.
#include "platform_headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "plat.h"

struct held { uint32_t from; uint8_t pad; };  // a line of the input script

static char data_dir[4096];           // answer of plat_data_dir
static const char *pick_path;         // answer of plat_pick_rom, or null
static held *script;                  // input script, sorted by frame
static int script_n;                  // its lines
static int script_at;                 // the line in force
static FILE *wav;                     // every sample, or null
static uint32_t wav_bytes;            // sample bytes written so far
static FILE *frame_log;               // one line per frame, or null
static uint32_t frame_no;             // frames completed
static uint32_t samples_hash;         // FNV-1a of this frame's samples
static const char *mem_dump_path;     // work RAM and PRG RAM at exit, or null

static const char *BUTTONS[8] = {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"};

static const char HELP[] =
    "uso: tembrixo-headless [opcoes] [--scale N] [--fullscreen] [--interp] [--trace-missing arq]\n"
    "                       [--frames N] [--dump arq.ppm] [--trocar-rom] sua_rom.nes\n"
    "Opcoes do programa sem janela:\n"
    "  --input ARQ       controle 1 lido de um roteiro de texto (veja o README)\n"
    "  --wav ARQ         grava todo o som em WAV 44100 Hz mono 16 bits\n"
    "  --frame-log ARQ   uma linha por quadro: numero, hash da imagem, hash do som\n"
    "  --cpu-log ARQ     uma linha por instrucao, antes de executar, no formato do nestest.log\n"
    "  --start-pc HEX    comeca neste endereco em vez do vetor de reset\n"
    "  --mem-dump ARQ    ao sair, os 2048 bytes da RAM seguidos dos 8192 da PRG RAM\n"
    "  --data-dir DIR    pasta da copia guardada da ROM (padrao: nenhuma)\n"
    "  --pick ARQ        a ROM que o seletor de arquivos devolve (padrao: cancelado)\n"
    "  --state-in ARQ    carrega este estado antes do primeiro quadro\n"
    "  --state-out ARQ   grava o estado da maquina depois do ultimo quadro\n"
    "  --help            esta ajuda\n";

// ---- input script ----------------------------------------------------------------------------

static int parse_script(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    char line[512];
    int lineno = 0, cap = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        char *hash = strchr(line, '#');
        if (hash) *hash = 0;
        char *tok = strtok(line, " \t\r\n");
        if (!tok) continue;
        char *end;
        unsigned long from = strtoul(tok, &end, 10);
        int bad = *end != 0 || tok[0] == '-' || from > 0xFFFFFFFFul;
        if (!bad && script_n > 0 && from <= script[script_n - 1].from) bad = 1;
        uint8_t pad = 0;
        while (!bad && (tok = strtok(nullptr, " \t\r\n,+")) != nullptr) {
            if (!strcmp(tok, "-")) continue;
            int b = 0;
            while (b < 8) {
                const char *n = BUTTONS[b];
                size_t k = 0;
                while (n[k] && (tok[k] == n[k] || tok[k] == n[k] + 32)) k++;
                if (!n[k] && !tok[k]) break;
                b++;
            }
            if (b == 8) bad = 1;
            else pad = (uint8_t)(pad | 1 << b);
        }
        if (bad) {
            fprintf(stderr, "%s:%d: linha de roteiro invalida (esperado: quadro crescente e botoes A B SELECT START UP DOWN LEFT RIGHT ou -)\n",
                    path, lineno);
            fclose(f);
            return 0;
        }
        if (script_n == cap) {
            cap = cap ? cap * 2 : 64;
            held *grown = (held *)realloc(script, cap * sizeof *script);
            if (!grown) {
                fclose(f);
                return 0;
            }
            script = grown;
        }
        script[script_n].from = (uint32_t)from;
        script[script_n].pad = pad;
        script_n++;
    }
    fclose(f);
    return 1;
}

// The buttons held during a frame (numbered from 1): the last line whose frame has come.
static uint8_t pad_for(uint32_t frame)
{
    while (script_at + 1 < script_n && script[script_at + 1].from <= frame) script_at++;
    if (script_at < script_n && script[script_at].from <= frame) return script[script_at].pad;
    return 0;
}

// ---- WAV -------------------------------------------------------------------------------------

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The header carries the sizes as they stand, so a run that is killed still leaves a playable file.
static void wav_header(void)
{
    uint8_t h[44];
    memcpy(h, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24);
    put32(h + 24, 44100);
    put32(h + 28, 88200);
    memcpy(h + 32, "\x02\0\x10\0data", 8);
    put32(h + 4, 36 + wav_bytes);
    put32(h + 40, wav_bytes);
    fseek(wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, wav);
    fseek(wav, 0, SEEK_END);
}

// ---- the services ----------------------------------------------------------------------------

const char *plat_data_dir(void) { return data_dir; }

const char *plat_pick_rom(void) { return pick_path; }

int plat_init(int scale, int fullscreen)
{
    (void)scale;
    (void)fullscreen;
    pad_state = pad_for(1);
    return 1;
}

void plat_audio(const int16_t *s, int n)
{
    static uint8_t bytes[2 * 8192];
    if (n > 8192) n = 8192;
    for (int i = 0; i < n; i++) {
        bytes[2 * i] = (uint8_t)s[i];
        bytes[2 * i + 1] = (uint8_t)((uint16_t)s[i] >> 8);
    }
    samples_hash = fnv1a(bytes, 2 * (size_t)(n > 0 ? n : 0), 0x811C9DC5);
    if (wav && n > 0) {
        fwrite(bytes, 1, 2 * (size_t)n, wav);
        wav_bytes += 2 * (uint32_t)n;
        wav_header();
    }
}

int plat_frame(const uint32_t *fb, uint8_t *pad)
{
    frame_no++;
    if (frame_log) {
        fprintf(frame_log, "%u %08x %08x\n", frame_no, fb_hash(fb), samples_hash);
        fflush(frame_log);
    }
    *pad = pad_for(frame_no + 1);
    return 1;
}

void plat_quit(void)
{
    if (mem_dump_path) {
        FILE *f = fopen(mem_dump_path, "wb");
        if (f) {
            fwrite(ram, 1, sizeof ram, f);
            fwrite(prgram, 1, sizeof prgram, f);
            fclose(f);
        }
    }
}

// ---- the program -----------------------------------------------------------------------------

static FILE *open_out(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f) fprintf(stderr, "Nao consegui criar %s\n", path);
    return f;
}

static void close_all(void)
{
    if (wav) fclose(wav);
    if (frame_log) fclose(frame_log);
    if (cpu_log) fclose(cpu_log);
    wav = frame_log = cpu_log = nullptr;
    free(script);
    script = nullptr;
}

int headless_main(int argc, char **argv)
{
    static const char *OWN[] = {"--input", "--wav", "--frame-log", "--cpu-log", "--start-pc",
                                "--mem-dump", "--data-dir", "--pick", "--state-in", "--state-out"};
    char **rest = (char **)calloc((size_t)argc + 1, sizeof *rest);
    if (!rest) return 1;
    int nrest = 0, ok = 1;
    const char *in_state = nullptr, *out_state = nullptr;
    rest[nrest++] = argv[0];
    data_dir[0] = 0;
    pick_path = mem_dump_path = nullptr;
    script_n = script_at = 0;
    wav_bytes = frame_no = samples_hash = 0;
    start_pc = -1;
    for (int i = 1; i < argc && ok; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "--help")) {
            fputs(HELP, stdout);
            free(rest);
            close_all();
            return 0;
        }
        int own = -1;
        for (int k = 0; k < 10; k++)
            if (!strcmp(a, OWN[k])) own = k;
        if (own < 0) {
            rest[nrest++] = argv[i];
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "A opcao %s precisa de um valor.\n", a);
            ok = 0;
            break;
        }
        const char *v = argv[++i];
        switch (own) {
        case 0: ok = parse_script(v); break;
        case 1: ok = (wav = open_out(v, "wb+")) != nullptr; if (ok) wav_header(); break;
        case 2: ok = (frame_log = open_out(v, "w")) != nullptr; break;
        case 3: ok = (cpu_log = open_out(v, "w")) != nullptr; break;
        case 4: {
            char *end;
            unsigned long pc = strtoul(v, &end, 16);
            ok = v[0] && *end == 0 && pc <= 0xFFFF;
            if (!ok) fprintf(stderr, "Endereco invalido para --start-pc: %s\n", v);
            else start_pc = (int)pc;
            break;
        }
        case 5: mem_dump_path = v; break;
        case 6: {
            size_t n = strlen(v);
            int sep = n > 0 && (v[n - 1] == '/' || v[n - 1] == '\\');
            ok = n + 2 < sizeof data_dir;
            if (!ok) fprintf(stderr, "Pasta longa demais: %s\n", v);
            else snprintf(data_dir, sizeof data_dir, "%s%s", v, (n == 0 || sep) ? "" : "/");
            break;
        }
        case 7: pick_path = v; break;
        case 8: in_state = v; break;
        default: out_state = v; break;
        }
    }
    int status = 1;
    if (ok) {
        rest[nrest] = nullptr;
        state_in = in_state;
        state_out = out_state;
        status = tembrixo_main(nrest, rest);
        state_in = state_out = nullptr;
    }
    free(rest);
    close_all();
    start_pc = -1;
    return status;
}
