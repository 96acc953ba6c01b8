/* number_forms.h - what a host sees of the C run-time locale: the forms in
 * which its own atof reads and its own printf writes numbers. The run time
 * (msvcrt.dll) is one for the host and every mingw-built DLL it loads, so a
 * DLL that sets the locale changes them for the host. */
#ifndef HOST_LOCALE_NUMBER_FORMS_H
#define HOST_LOCALE_NUMBER_FORMS_H

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks that the C locale is still `expectedLocale` and reads and writes
 * numbers with a decimal point; prints each failure and returns their count. */
static int checkNumberForms(const char* when, const char* expectedLocale) {
    int failures = 0;
    const char* name = setlocale(LC_ALL, NULL);
    if (name == NULL || strcmp(name, expectedLocale) != 0) {
        printf("%s: the C locale is \"%s\", not \"%s\"\n", when, name ? name : "(none)", expectedLocale);
        ++failures;
    }
    if (atof("2.5") != 2.5) {
        printf("%s: atof(\"2.5\") does not give 2.5\n", when);
        ++failures;
    }
    char text[32];
    snprintf(text, sizeof text, "%f", 1.5);
    if (strcmp(text, "1.500000") != 0) {
        printf("%s: printf(\"%%f\", 1.5) gives \"%s\"\n", when, text);
        ++failures;
    }
    return failures;
}

/* The user's locale must write a decimal comma, or the checks above would
 * show nothing; the C locale is "C" again afterwards. Returns 0 when it does. */
static int checkUserLocaleHasDecimalComma(void) {
    char text[32] = "";
    if (setlocale(LC_ALL, "") != NULL) snprintf(text, sizeof text, "%f", 1.5);
    setlocale(LC_ALL, "C");
    if (strcmp(text, "1,500000") != 0) {
        printf("the user's locale writes 1.5 as \"%s\", not with a decimal comma: run this under a German locale\n",
               text);
        return 1;
    }
    return 0;
}

#endif
