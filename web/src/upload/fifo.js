// Queue of jobs with O(1) push and take, and a front stack for jobs handed back.
// The taken part of the array is cut off once it is large, so long runs stay small.
export class Fifo {
  constructor() {
    this.a = [];
    this.head = 0;
    this.front = [];
  }
  push(x) {
    this.a.push(x);
  }
  // Returned jobs go first, the most recently returned one before the others.
  pushFront(x) {
    this.front.push(x);
  }
  take() {
    if (this.front.length) return this.front.pop();
    if (this.head >= this.a.length) return undefined;
    const x = this.a[this.head];
    this.a[this.head++] = undefined;
    if (this.head > 4096 && this.head * 2 > this.a.length) {
      this.a = this.a.slice(this.head);
      this.head = 0;
    }
    return x;
  }
  get size() {
    return this.front.length + this.a.length - this.head;
  }
}
