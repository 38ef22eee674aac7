// Coalesces redraw requests into one per animation frame.
let renderFn = () => {};
let queued = false;

export function setRenderer(fn) {
  renderFn = fn;
}

export function render() {
  queued = false;
  renderFn();
}

export function scheduleRender() {
  if (queued) return;
  queued = true;
  requestAnimationFrame(render);
}
