/* widl -Os stubs guard their frees with Wine's exception macros, which need
 * Wine's own headers and run-time; the control builds them with plain blocks
 * instead. A call that raises an exception then skips the stub's frees, which
 * the control never does. */
#pragma once
#define USE_COMPILER_EXCEPTIONS
#include <rpc.h>
#undef RpcTryExcept
#undef RpcExcept
#undef RpcEndExcept
#undef RpcTryFinally
#undef RpcFinally
#undef RpcEndFinally
#undef RpcExceptionCode
#undef RpcAbnormalTermination
#define RpcTryExcept {
#define RpcExcept(expr) } if (0) {
#define RpcEndExcept }
#define RpcTryFinally {
#define RpcFinally }
#define RpcEndFinally
#define RpcExceptionCode() 0
#define RpcAbnormalTermination() 0
