// keymap_file: the keys file in the data folder: read at start, written as a template when asked.
// Leaves out what its lines mean, which is keymap's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "keymap.h"

// Written ahead of KEYS_DEFAULTS by keys_template; each of its lines is blank or starts with #, so
// the file's only entries are the defaults.
static const char TEMPLATE_HEAD[] =
    "# tembrixo: as teclas e os botoes do controle 1 e do jogo.\n"
    "# Cada linha: nome = teclas e botoes, separados por espaco. # comeca um comentario.\n"
    "# Ctrl e Alt vao na frente da tecla: ctrl+o, alt+enter.\n"
    "# Uma linha com erro e avisada ao abrir o jogo, e o que ela nomeia fica com o padrao.\n"
    "# Apagar este arquivo volta tudo ao padrao. Esc (sai ou deixa a tela cheia) nao muda.\n"
    "#\n"
    "# Teclas: a a z, 0 a 9, f1 a f12, num0 a num9, cima baixo esquerda direita, enter\n"
    "#   enter_num espaco tab backspace shift_esquerdo shift_direito pause crase (a tecla a\n"
    "#   esquerda do 1) insert delete home end pgup pgdn\n"
    "# Controle: pad_a pad_b pad_x pad_y pad_back pad_start pad_cima pad_baixo pad_esquerda\n"
    "#   pad_direita pad_lb pad_rb pad_lt pad_rt pad_l3 pad_r3, e o direcional esquerdo:\n"
    "#   stick_cima stick_baixo stick_esquerda stick_direita\n"
    "#\n"
    "# Controle do NES: a b select start cima baixo esquerda direita. Do jogo: pausa, quadro\n"
    "# (um quadro na pausa), rapido (segurada), voltar (segurada), som, salvar_estado,\n"
    "# carregar_estado, slot_0 a slot_9, imagem, abrir, reiniciar, tela_cheia.\n"
    "\n";

// Adds no separator, so dir must end with its own; snprintf returns the full length, so a name cut
// short at cap gives 0.
static int path_in(const char *dir, char *out, size_t cap) {
    return snprintf(out, cap, "%s%s", dir, KEYS_FILE) < (int)cap;
}

// A missing file is the defaults, quietly; anything else that cannot be read is said once.
int keys_load(const char *dir) {
    // The defaults are put in use before anything can fail, so every early return leaves them in
    // force, and m starts from them before parsing.
    keymap m;
    keys_default(&m);
    keys_use(&m);
    char path[PATH_CAP];
    if (!dir || !dir[0] || !path_in(dir, path, sizeof path)) return 1;
    long long len = 0;
    int odd = 0;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) {
        // Quiet only when the file is plainly absent; something that exists but could not be
        // opened as a regular file is reported.
        if (!odd && !exists_any(path)) return 1;
        fprintf(stderr, "Nao consegui ler %s; ficam as teclas padrao\n", path);
        return 0;
    }
    // One byte past the limit is read so that n above KEYS_FILE_MAX tells an oversized file from
    // one exactly at the limit.
    char *text = (char *)malloc(KEYS_FILE_MAX + 1);
    size_t n = text ? fread(text, 1, KEYS_FILE_MAX + 1, f) : 0;
    // A failed allocation counts as a failed read; the file is closed on both paths.
    int failed = ferror(f) || !text;
    fclose(f);
    if (failed) {
        fprintf(stderr, "Nao consegui ler %s; ficam as teclas padrao\n", path);
        free(text);
        return 0;
    }
    // The parsed map is put in use even when some lines were bad; the result only tells whether
    // all were good.
    int bad = keys_parse(text, n, path, &m);
    free(text);
    keys_use(&m);
    return bad == 0;
}

int keys_template(const char *dir) {
    char path[PATH_CAP];
    if (!dir || !dir[0] || !path_in(dir, path, sizeof path)) {
        fprintf(stderr, "Sem pasta de dados: nao ha onde gravar %s\n", KEYS_FILE);
        return 0;
    }
    // written whole beside it, then given the name only where nothing stands
    char tmp[PATH_CAP];
    FILE *f = exists_any(path) ? nullptr : create_temp(path, tmp, sizeof tmp);
    int ok = f && fputs(TEMPLATE_HEAD, f) >= 0 && fputs(KEYS_DEFAULTS, f) >= 0;
    // The message checks the path again, so a file that appeared meanwhile is reported as already
    // there, not as a failed write.
    if (!f || !finish_new(f, tmp, path, ok)) {
        if (exists_any(path))
            fprintf(stderr, "Ja existe %s; nao escrevo por cima\n", path);
        else
            fprintf(stderr, "Nao consegui gravar %s\n", path);
        return 0;
    }
    fprintf(stderr, "Modelo das teclas gravado em %s\n", path);
    return 1;
}
