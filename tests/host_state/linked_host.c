/* linked_host.c - a C host linked with tagwire's import library: the DLL is
 * attached before main runs, and the host's own number forms (atof, printf)
 * are still those of the "C" locale every C program starts in. Exit code 0
 * when every check passed. */
#include "number_forms.h"
#include "tagwire/tagwire.h"

int main(void) {
    int failures = checkNumberForms("at the start of main", "C");
    /* The library is the one bound at load: its settings answer. */
    if (OPCsetFilterMode(TAGWIRE_DEFAULT_FILTER_MODE) != TAGWIRE_DEFAULT_FILTER_MODE) {
        printf("OPCsetFilterMode did not return the initial mode\n");
        ++failures;
    }
    failures += checkNumberForms("after calling tagwire.dll", "C");
    failures += checkUserLocaleHasDecimalComma();

    if (failures != 0) {
        printf("linked host: %d failures\n", failures);
        return 1;
    }
    printf("linked host: the C locale is the host's\n");
    return 0;
}
