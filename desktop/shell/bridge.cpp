/*
 * Holds the scripts that carry the page's calls to the core and bring answers back. invoke files a
 * promise under a call number and raises a document event; the bridge script posts the event's
 * text to the message handler, and the answer returns through kDeliverReply, which settles that
 * promise. Events go from kDeliverEvent to the handlers added with listen. The page script must
 * have run before either delivery body is called.
 */
#include "desktop/shell/bridge.hpp"

#include "base/utf8.hpp"
#include "commons/json/value.hpp"
#include "commons/json/writer.hpp"
#include "desktop/shell/file_access.hpp"

namespace hlvn::shell {

// The arguments are JSON text inside the JSON message, so they are encoded twice. A call is
// entered in `pending` before the event is dispatched, because dispatch runs listeners at once.
// Call numbers restart at 1 with each page load; the random page id keeps a late reply to an
// earlier load from settling a new call. Event handlers run from a copy of the set, so one may
// unregister during delivery, and one that throws does not stop the rest.
const char* const kPageWorldScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__HALVANE__')) return;
  const page = (self.crypto && crypto.randomUUID) ? crypto.randomUUID() : String(Math.random()).slice(2);
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let detail;
      try {
        const text = JSON.stringify(args === undefined || args === null ? {} : args);
        detail = JSON.stringify({ page, id: nextCall, cmd: String(cmd), args: text === undefined ? 'null' : text });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(nextCall, { resolve, reject });
      nextCall += 1;
      document.dispatchEvent(new CustomEvent('halvane-bridge-invoke', { detail }));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  const deliver = Object.freeze({
    reply(p, id, ok, text) {
      if (p !== page) return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      let value;
      try {
        value = JSON.parse(text);
      } catch (e) {
        call.reject('invalid reply of the core: ' + e);
        return;
      }
      (ok ? call.resolve : call.reject)(value);
    },
    event(name, text) {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      let payload;
      try {
        payload = JSON.parse(text);
      } catch (e) {
        console.error('invalid payload of event ' + name, e);
        return;
      }
      for (const [id, handler] of Array.from(set)) {
        try {
          handler({ event: name, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });

  const hidden = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__HALVANE__', hidden(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, '__HALVANE_DELIVER__', hidden(deliver));
})();
)JS";

// The two script worlds share the document but not their variables, so a DOM event carries the
// call across. Its name must match the one invoke dispatches.
const char* const kBridgeWorldScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bus = handlers && handlers.halvane;
  if (!bus) return;
  document.addEventListener('halvane-bridge-invoke', (e) => {
    if (typeof e.detail === 'string') bus.postMessage(e.detail);
  });
})();
)JS";

// The caller's argument names must match those used here. `id` has to arrive as a number, since
// the map of pending calls does not convert keys: "7" would not find call 7. `text` is JSON and is
// parsed on arrival.
const char* const kDeliverReply = "window.__HALVANE_DELIVER__.reply(page, id, ok, text);";
const char* const kDeliverEvent = "window.__HALVANE_DELIVER__.event(name, text);";

std::string json_string(std::string_view text) {
  std::string out;
  commons::json::append_json_string(out, text);
  return out;
}

}  // namespace hlvn::shell
