/*
 * Thin functions let a host create, read and change heap values and run images through plain
 * pointers. Each forwards to Value or Vm; the logic kept here is null checks, the dropping of
 * pushes and inserts on the wrong kind of value, and the hand-over of call arguments. A machine
 * comes from hlng_vm_new, gets its host functions bound, runs or calls an image given as bytes,
 * and ends in hlng_vm_free.
 */
#include "halang/core/flat.hpp"

#include <span>
#include <string_view>
#include <vector>

#include "halang/core/hash.hpp"

namespace halang::core {

Value* hlng_value_new_int(std::int64_t v) { return new Value(Value::from_int(v)); }
Value* hlng_value_new_double(double v) { return new Value(Value::from_double(v)); }
Value* hlng_value_new_bool(bool v) { return new Value(Value::from_bool(v)); }
Value* hlng_value_new_string(const char* text) { return new Value(Value::from_string(text)); }
Value* hlng_value_new_map() { return new Value(Value::new_map()); }
void hlng_value_free(Value* v) { delete v; }

bool hlng_value_is_int(const Value* v) { return v->is_int(); }
bool hlng_value_is_double(const Value* v) { return v->is_double(); }
bool hlng_value_is_bool(const Value* v) { return v->is_bool(); }
bool hlng_value_is_string(const Value* v) { return v->is_string(); }
std::int64_t hlng_value_get_int(const Value* v) { return v->as_int(); }
double hlng_value_get_double(const Value* v) { return v->as_double(); }
bool hlng_value_get_bool(const Value* v) { return v->as_bool(); }

// A caller that needs texts with embedded NUL bytes must use the length, since the pointer alone
// seems to end at the first one. A null length skips that output.
const char* hlng_value_get_string(const Value* v, std::uint32_t* length) {
  if (length != nullptr) *length = static_cast<std::uint32_t>(v->as_string().size());
  return v->c_str();
}

void hlng_value_set_int(Value* v, std::int64_t x) { v->set_int(x); }
void hlng_value_set_double(Value* v, double x) { v->set_double(x); }
void hlng_value_set_bool(Value* v, bool x) { v->set_bool(x); }
void hlng_value_set_string(Value* v, const char* text) { v->set_string(text); }
// Replaces whatever the value held with a fresh array, which makes the push functions below take
// effect on it.
void hlng_value_set_array(Value* v) { *v = Value::new_array(); }

namespace {
void push(Value* array, Value v) {
  // When array() gives null the pushed value is dropped, and the caller gets no sign of it.
  if (auto* a = array->array()) a->push_back(std::move(v));
}
}  // namespace

void hlng_value_array_push_bool(Value* array, bool x) { push(array, Value::from_bool(x)); }
void hlng_value_array_push_int(Value* array, std::int64_t x) { push(array, Value::from_int(x)); }
void hlng_value_array_push_double(Value* array, double x) { push(array, Value::from_double(x)); }
void hlng_value_array_push_string(Value* array, const char* text) { push(array, Value::from_string(text)); }

void hlng_value_map_insert(Value* map, const char* key, const Value* value) {
  if (auto* m = map->map()) m->insert(key, *value);
}

void hlng_value_assign(Value* target, const Value* source) { *target = *source; }
// Here args is one contiguous run of Value objects, so index 2 is simply args + 2, unlike the
// array of pointers that hlng_vm_call takes. The index is not checked, and the result is borrowed
// from that run.
Value* hlng_value_arg(Value* args, std::uint32_t index) { return args + index; }

const char* hlng_value_http_method(const Value* v) {
  const HttpClient* c = v->http_client();
  return c != nullptr ? c->method.c_str() : nullptr;
}

const char* hlng_value_http_body(const Value* v) {
  const HttpClient* c = v->http_client();
  return c != nullptr ? c->body.c_str() : nullptr;
}

void hlng_value_http_headers(const Value* v, HeaderFn fn, void* user) {
  const HttpClient* c = v->http_client();
  if (c == nullptr || fn == nullptr) return;
  // The callback gets pointers into the stored headers, so it must copy what it wants to keep and
  // must not change the headers during the walk.
  for (const auto& [name, value] : c->headers) fn(name.c_str(), value.c_str(), user);
}

Vm* hlng_vm_new() { return new Vm(); }

void hlng_vm_register_host(Vm* vm, std::uint32_t slot, NativeFn fn, void* user) {
  if (vm == nullptr || fn == nullptr) return;
  vm->bind_host(slot, fn, user);
}

Status hlng_vm_run(Vm* vm, std::uint32_t length, const std::uint8_t* bytes) {
  if (vm == nullptr || bytes == nullptr) return status::kBadArgument;
  return vm->run(std::span<const std::uint8_t>(bytes, length));
}

Status hlng_vm_call(Vm* vm, std::uint32_t length, const std::uint8_t* bytes, std::uint64_t hash, std::uint8_t argc,
                    Value** args, Value* result) {
  // The arguments are moved out and their handles freed before the null checks, so ownership
  // passes even when kBadArgument is returned. The caller must therefore not free them again, and
  // result must not be one of them. Null args gives an empty list whatever argc says.
  std::vector<Value> own;
  own.reserve(argc);
  if (args != nullptr) {
    for (std::uint8_t i = 0; i < argc; ++i) {
      own.push_back(std::move(*args[i]));
      hlng_value_free(args[i]);
    }
  }
  if (vm == nullptr || bytes == nullptr) return status::kBadArgument;
  return vm->call(std::span<const std::uint8_t>(bytes, length), hash, own, result);
}

Status hlng_vm_call_name(Vm* vm, std::uint32_t length, const std::uint8_t* bytes, const char* name, std::uint8_t argc,
                         Value** args, Value* result) {
  return hlng_vm_call(vm, length, bytes, hlng_name_hash(name), argc, args, result);
}

std::uint64_t hlng_name_hash(const char* name) { return name_hash(std::string_view(name)); }

void hlng_vm_free(Vm* vm) { delete vm; }

}  // namespace halang::core
