// The events page's command over the test bridge: the incidents come from the control record
// ({ incidents }); a failure to play is given as `fail` like every other command.
(() => {
  const t = window.__halvaneTest
  Object.assign(t.commands, {
    events_get_all: () => t.control().incidents ?? [],
  })
})()
