/* The parameter shapes of the simulation server's control list
 * (sim_control_list.h) and what each shape becomes in every place made from
 * the list. Macros only, no declarations: the C preprocessor also runs this
 * file for the IDL (opc/sim_control.idl.in), so nothing here may need a C or
 * C++ header.
 *
 * A control's parameters are a list of shapes, each one or two parameters of
 * the C function and what crosses the process boundary for them:
 *
 *   shape                  C parameters                    ISimControl parameters
 *   STR_IN(n)              const char* n (not NULL)         [in, string] LPCSTR n
 *   WSTR_IN(n)             const wchar_t* n (not NULL)      [in, string] LPCWSTR n
 *   WSTR_OR_EMPTY(n)       const wchar_t* n (NULL = L"")    [in, string] LPCWSTR n
 *   WSTR_OR_NULL(n)        const wchar_t* n (NULL counts)   [in] BOOL has_n, [in, string] LPCWSTR n
 *   WSTR_LIST_IN(n, c)     const wchar_t* const* n, int c   [in] VARIANT n (VT_ARRAY|VT_BSTR, or VT_EMPTY)
 *   VAL_IN(T, n)           T n                              [in] T n
 *   VARIANT_IN(n)          const VARIANT* n (not NULL)      [in] VARIANT n
 *   VARIANT_OR_NULL(n)     const VARIANT* n (NULL counts)   [in] BOOL has_n, [in] VARIANT n
 *   VAL_OUT(T, n)          T* n (NULL = not wanted)         [out] T* n
 *   STR_OUT(n, c)          char* n, int c (UTF-8 buffer)    [out] BSTR* n
 *
 * Strings are never optional on the wire (widl's proxy gets unique string
 * pointers wrong), hence the has_ flags. Every ISimControl method ends with
 * [out] R* result, the C function's result.
 *
 * The places, one macro prefix each (SIM_C_STR_IN, SIM_IDL_STR_IN, ...):
 *   SIM_C       the C parameters (each after a comma; SIM_PARAMS drops the first)
 *   SIM_IDL     the IDL parameters (each followed by a comma)
 *   SIM_WIRE    the C++ parameters of the ISimControl method (each followed by a comma)
 *   SIM_SEND    the caller's side (tests/support/sim_exe_link.cpp): one
 *               Send... holder per shape, made from the C arguments
 *   SIM_SERVE   the server's side (the EXE's control object): one Serve...
 *               holder per shape, made from the wire parameters
 * A new shape gets its line in each, and its holders on both sides.
 */
#ifndef SIM_CONTROL_SHAPES_H
#define SIM_CONTROL_SHAPES_H

/* SIM_EACH(place, shape, ...) puts the place's prefix before every shape's
 * name: SIM_EACH(SIM_C, WSTR_IN(id), VAL_IN(int, n)) is SIM_C_WSTR_IN(id)
 * SIM_C_VAL_IN(int, n). A control without parameters gives the prefix alone
 * (SIM_C_), which each place defines as nothing. (The place is named without
 * its underscore, which is no macro, so that it reaches the paste as it is.)
 * Up to eight shapes. */
#define SIM_CAT(a, b) SIM_CAT_(a, b)
#define SIM_CAT_(a, b) a##b
#define SIM_COUNT(...) SIM_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define SIM_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n
#define SIM_EACH(p, ...) SIM_CAT(SIM_EACH_, SIM_COUNT(__VA_ARGS__))(p, __VA_ARGS__)
#define SIM_EACH_1(p, a) p##_##a
#define SIM_EACH_2(p, a, b) p##_##a p##_##b
#define SIM_EACH_3(p, a, b, c) p##_##a p##_##b p##_##c
#define SIM_EACH_4(p, a, b, c, d) p##_##a p##_##b p##_##c p##_##d
#define SIM_EACH_5(p, a, b, c, d, e) p##_##a p##_##b p##_##c p##_##d p##_##e
#define SIM_EACH_6(p, a, b, c, d, e, f) p##_##a p##_##b p##_##c p##_##d p##_##e p##_##f
#define SIM_EACH_7(p, a, b, c, d, e, f, g) p##_##a p##_##b p##_##c p##_##d p##_##e p##_##f p##_##g
#define SIM_EACH_8(p, a, b, c, d, e, f, g, h) p##_##a p##_##b p##_##c p##_##d p##_##e p##_##f p##_##g p##_##h

/* The C parameter list of a control: SIM_PARAMS(WSTR_IN(id), VAL_IN(int, n))
 * is `const wchar_t* id, int n`. */
#define SIM_PARAMS(...) SIM_DROP_FIRST(~ SIM_EACH(SIM_C, __VA_ARGS__))
#define SIM_DROP_FIRST(...) SIM_DROP_FIRST_(__VA_ARGS__)
#define SIM_DROP_FIRST_(first, ...) __VA_ARGS__

/* ---- C parameters --------------------------------------------------------- */
#define SIM_C_
#define SIM_C_STR_IN(n) , const char* n
#define SIM_C_WSTR_IN(n) , const wchar_t* n
#define SIM_C_WSTR_OR_EMPTY(n) , const wchar_t* n
#define SIM_C_WSTR_OR_NULL(n) , const wchar_t* n
#define SIM_C_WSTR_LIST_IN(n, c) , const wchar_t* const* n, int c
#define SIM_C_VAL_IN(T, n) , T n
#define SIM_C_VARIANT_IN(n) , const VARIANT* n
#define SIM_C_VARIANT_OR_NULL(n) , const VARIANT* n
#define SIM_C_VAL_OUT(T, n) , T* n
#define SIM_C_STR_OUT(n, c) , char* n, int c

/* ---- IDL parameters ------------------------------------------------------- */
#define SIM_IDL_
#define SIM_IDL_STR_IN(n) [in, string] LPCSTR n,
#define SIM_IDL_WSTR_IN(n) [in, string] LPCWSTR n,
#define SIM_IDL_WSTR_OR_EMPTY(n) [in, string] LPCWSTR n,
#define SIM_IDL_WSTR_OR_NULL(n) [in] BOOL has_##n, [in, string] LPCWSTR n,
#define SIM_IDL_WSTR_LIST_IN(n, c) [in] VARIANT n,
#define SIM_IDL_VAL_IN(T, n) [in] T n,
#define SIM_IDL_VARIANT_IN(n) [in] VARIANT n,
#define SIM_IDL_VARIANT_OR_NULL(n) [in] BOOL has_##n, [in] VARIANT n,
#define SIM_IDL_VAL_OUT(T, n) [out] T* n,
#define SIM_IDL_STR_OUT(n, c) [out] BSTR* n,

/* ---- C++ parameters of the ISimControl method ----------------------------- */
#define SIM_WIRE_
#define SIM_WIRE_STR_IN(n) LPCSTR n,
#define SIM_WIRE_WSTR_IN(n) LPCWSTR n,
#define SIM_WIRE_WSTR_OR_EMPTY(n) LPCWSTR n,
#define SIM_WIRE_WSTR_OR_NULL(n) BOOL has_##n, LPCWSTR n,
#define SIM_WIRE_WSTR_LIST_IN(n, c) VARIANT n,
#define SIM_WIRE_VAL_IN(T, n) T n,
#define SIM_WIRE_VARIANT_IN(n) VARIANT n,
#define SIM_WIRE_VARIANT_OR_NULL(n) BOOL has_##n, VARIANT n,
#define SIM_WIRE_VAL_OUT(T, n) T* n,
#define SIM_WIRE_STR_OUT(n, c) BSTR* n,

/* ---- the caller's holders (each after a comma) ---------------------------- */
#define SIM_SEND_
#define SIM_SEND_STR_IN(n) , SendText<char>(n)
#define SIM_SEND_WSTR_IN(n) , SendText<wchar_t>(n)
#define SIM_SEND_WSTR_OR_EMPTY(n) , SendTextOrEmpty(n)
#define SIM_SEND_WSTR_OR_NULL(n) , SendTextOrNull(n)
#define SIM_SEND_WSTR_LIST_IN(n, c) , SendTextList(n, c)
#define SIM_SEND_VAL_IN(T, n) , SendValue<T>(n)
#define SIM_SEND_VARIANT_IN(n) , SendVariant(n)
#define SIM_SEND_VARIANT_OR_NULL(n) , SendVariantOrNull(n)
#define SIM_SEND_VAL_OUT(T, n) , SendOut<T>(n)
#define SIM_SEND_STR_OUT(n, c) , SendTextOut(n, c)

/* ---- the server's holders (each after a comma) ---------------------------- */
#define SIM_SERVE_
#define SIM_SERVE_STR_IN(n) , ServeValue<LPCSTR>(n)
#define SIM_SERVE_WSTR_IN(n) , ServeValue<LPCWSTR>(n)
#define SIM_SERVE_WSTR_OR_EMPTY(n) , ServeValue<LPCWSTR>(n)
#define SIM_SERVE_WSTR_OR_NULL(n) , ServeOrNull<LPCWSTR>(has_##n, n)
#define SIM_SERVE_WSTR_LIST_IN(n, c) , ServeTextList(n)
#define SIM_SERVE_VAL_IN(T, n) , ServeValue<T>(n)
#define SIM_SERVE_VARIANT_IN(n) , ServeValue<const VARIANT*>(&n)
#define SIM_SERVE_VARIANT_OR_NULL(n) , ServeOrNull<const VARIANT*>(has_##n, &n)
#define SIM_SERVE_VAL_OUT(T, n) , ServeOut<T>(n)
#define SIM_SERVE_STR_OUT(n, c) , ServeTextOut(n)

#endif
