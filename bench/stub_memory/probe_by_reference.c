/* The control's proxy DLL: IValueProbeByRef's stubs describe their [in]
 * array through its reference pointer, as tagwire_opcproxy.dll's do under
 * Wine (the receiving process calls this before the first call arrives). */
#include <windows.h>

void opcproxy_in_arrays_by_reference_value_probe_by_ref(void);

void WINAPI ValueProbeStubsByReference(void)
{
    opcproxy_in_arrays_by_reference_value_probe_by_ref();
}
