#!/usr/bin/env bash
# Wine's 64-bit loader with address-space randomization off for it and every
# Wine process it starts (the setting is inherited). With randomization on,
# the preloader now and then cannot reserve the ranges Wine needs, and the
# program start fails ("Internal error", ERROR_INTERNAL_ERROR to CreateProcess).
exec setarch "$(uname -m)" -R "${TW_WINE64_LOADER:-/usr/lib/wine/wine64}" "$@"
