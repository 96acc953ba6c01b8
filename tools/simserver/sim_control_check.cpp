// The control list against the header: every entry of sim_control_list.h is
// declared in simserver_control.h with the signature its shapes give, so the
// places made from the list (the exports, ISimControl, the tests' bindings)
// carry the functions the header documents. (That the header declares
// nothing the list lacks is the export-table test's: the .def is made from
// the list.)
#include "tools/simserver/simserver_control.h"

#include "tools/simserver/sim_control_shapes.h"

#include <type_traits>

#define SIM_DECLARED_AS_LISTED(name, R, ...)                                                   \
    static_assert(std::is_same_v<decltype(&::sim_##name), R (*)(SIM_PARAMS(__VA_ARGS__))>, \
                  "sim_" #name " is declared otherwise than sim_control_list.h lists it");
#define SIM_CONTROL(name, member, Method, R, ...) SIM_DECLARED_AS_LISTED(name, R, __VA_ARGS__)
#define SIM_DLL_CONTROL(name, member, R, ...) SIM_DECLARED_AS_LISTED(name, R, __VA_ARGS__)
#include "tools/simserver/sim_control_list.h"
