/* loaded_host.c - a C host that loads tagwire.dll with LoadLibrary: its own
 * number forms (atof, printf) are the same before and after the load, in the
 * "C" locale it starts with and in a locale it sets itself. Exit code 0 when
 * every check passed. */
#include <windows.h>

#include "number_forms.h"

/* Loads and frees the library, checking the host's forms before and after. */
static int loadAndFree(const char* expectedLocale) {
    int failures = checkNumberForms("before loading tagwire.dll", expectedLocale);
    HMODULE library = LoadLibraryA("tagwire.dll");
    if (library == NULL) {
        printf("tagwire.dll does not load (error %lu)\n", (unsigned long)GetLastError());
        return failures + 1;
    }
    failures += checkNumberForms("after loading tagwire.dll", expectedLocale);
    FreeLibrary(library);
    /* Unloaded (nothing was connected), so the next load attaches afresh. */
    if (GetModuleHandleA("tagwire.dll") != NULL) {
        printf("tagwire.dll is still loaded after FreeLibrary\n");
        ++failures;
    }
    return failures;
}

int main(void) {
    int failures = checkUserLocaleHasDecimalComma();
    failures += loadAndFree("C");

    /* A host that chose a locale of its own keeps it. */
    const char* english = "English_United States.1252";
    if (setlocale(LC_ALL, english) == NULL) {
        printf("the host cannot set the locale \"%s\"\n", english);
        ++failures;
    } else {
        failures += loadAndFree(english);
    }

    if (failures != 0) {
        printf("loaded host: %d failures\n", failures);
        return 1;
    }
    printf("loaded host: the C locale is the host's\n");
    return 0;
}
