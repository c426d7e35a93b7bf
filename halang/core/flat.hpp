#pragma once
// The flat interface of values and machines: plain functions over heap handles, for the host
// binding. Values made here are owned by their creator and released with hlng_value_free.
// Texts go in NUL-terminated, so a text with a NUL byte cannot pass in whole. Value and text
// arguments must not be null unless stated.

#include <cstdint>

#include "halang/core/builtins.hpp"
#include "halang/core/value.hpp"
#include "halang/core/vm.hpp"

namespace halang::core {

Value* hlng_value_new_int(std::int64_t v);
Value* hlng_value_new_double(double v);
Value* hlng_value_new_bool(bool v);
Value* hlng_value_new_string(const char* text);
Value* hlng_value_new_map();
void hlng_value_free(Value* v);  // nothing for null

bool hlng_value_is_int(const Value* v);
bool hlng_value_is_double(const Value* v);
bool hlng_value_is_bool(const Value* v);
bool hlng_value_is_string(const Value* v);
std::int64_t hlng_value_get_int(const Value* v);
double hlng_value_get_double(const Value* v);
bool hlng_value_get_bool(const Value* v);
// The value's own bytes (NUL-terminated, valid while the value is unchanged) and their length.
const char* hlng_value_get_string(const Value* v, std::uint32_t* length);

void hlng_value_set_int(Value* v, std::int64_t x);
void hlng_value_set_double(Value* v, double x);
void hlng_value_set_bool(Value* v, bool x);
void hlng_value_set_string(Value* v, const char* text);
void hlng_value_set_array(Value* v);
void hlng_value_array_push_bool(Value* array, bool x);
void hlng_value_array_push_int(Value* array, std::int64_t x);
void hlng_value_array_push_double(Value* array, double x);
void hlng_value_array_push_string(Value* array, const char* text);
// Inserts a copy of `value` under `key` unless the key is present; not a map: nothing.
void hlng_value_map_insert(Value* map, const char* key, const Value* value);
void hlng_value_assign(Value* target, const Value* source);
Value* hlng_value_arg(Value* args, std::uint32_t index);
// Method or body of an HTTP-client object; null for any other value.
const char* hlng_value_http_method(const Value* v);
const char* hlng_value_http_body(const Value* v);
using HeaderFn = void (*)(const char* name, const char* value, void* user);
void hlng_value_http_headers(const Value* v, HeaderFn fn, void* user);

Vm* hlng_vm_new();
void hlng_vm_register_host(Vm* vm, std::uint32_t slot, NativeFn fn, void* user);
Status hlng_vm_run(Vm* vm, std::uint32_t length, const std::uint8_t* bytes);
// Takes over the argument values (they are released here, whatever the status); the result
// value stays the caller's and changes only on success.
Status hlng_vm_call(Vm* vm, std::uint32_t length, const std::uint8_t* bytes, std::uint64_t hash, std::uint8_t argc,
                    Value** args, Value* result);
Status hlng_vm_call_name(Vm* vm, std::uint32_t length, const std::uint8_t* bytes, const char* name, std::uint8_t argc,
                         Value** args, Value* result);
std::uint64_t hlng_name_hash(const char* name);
void hlng_vm_free(Vm* vm);  // nothing for null

}  // namespace halang::core
