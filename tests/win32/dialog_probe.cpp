// dialog_probe: prints what another process's open dialog shows: its title and each control's
// class and text, with every entry of its combo boxes. Leaves out any change to the dialog.
#include <windows.h>

#include <cstdio>

// The dialog keeps its texts in UTF-16; the wide messages fetch them whole across processes.
static void put(const wchar_t *w) {
    char s[1024];
    if (!WideCharToMultiByte(CP_UTF8, 0, w, -1, s, sizeof s, nullptr, nullptr)) s[0] = 0;
    printf("[%s]", s);
}

static BOOL CALLBACK each(HWND w, LPARAM) {
    char cls[64] = "";
    wchar_t text[512] = L"";
    GetClassNameA(w, cls, sizeof cls);
    SendMessageW(w, WM_GETTEXT, 512, (LPARAM)text);
    printf("control %s id=%d text=", cls, GetDlgCtrlID(w));
    put(text);
    if (lstrcmpiA(cls, "ComboBox") == 0) {
        int n = (int)SendMessageW(w, CB_GETCOUNT, 0, 0);
        printf(" sel=%d items=", (int)SendMessageW(w, CB_GETCURSEL, 0, 0));
        for (int i = 0; i < n && i < 64; i++) {
            wchar_t item[512] = L"";
            if (SendMessageW(w, CB_GETLBTEXTLEN, i, 0) < 512) SendMessageW(w, CB_GETLBTEXT, i, (LPARAM)item);
            put(item);
        }
    }
    printf("\n");
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dialog_probe TITLE\n");
        return 2;
    }
    HWND dlg = nullptr;
    for (int i = 0; i < 200 && !dlg; i++) {
        dlg = FindWindowA(nullptr, argv[1]);
        if (!dlg) Sleep(50);
    }
    if (!dlg) {
        printf("no window titled [%s]\n", argv[1]);
        return 1;
    }
    char title[512] = "";
    GetWindowTextA(dlg, title, sizeof title);
    printf("title=[%s]\n", title);
    EnumChildWindows(dlg, each, 0);
    fflush(stdout);
    return 0;
}
