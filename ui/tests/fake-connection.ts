// A direct connection that records what the call registry asks of it and does nothing until the
// test ends it, as a transfer would. Shared by the tests that mock the connection module.
export class FakeConnection {
  static made: FakeConnection[] = [];
  readonly started: (string | undefined)[] = [];
  readonly answers: string[] = [];
  readonly stopped: (string | undefined)[] = [];
  done = false;
  constructor(
    readonly name: string,
    readonly socket: unknown,
    readonly show: (text: string) => void,
    readonly end: () => void,
    readonly options: Record<string, unknown> & { completed?: (kind: 'sent' | 'received') => void },
    readonly account: string,
  ) {
    FakeConnection.made.push(this);
  }
  async start(offer?: string): Promise<void> {
    this.started.push(offer);
  }
  answer(sdp: string): void {
    this.answers.push(sdp);
  }
  stop(text?: string): void {
    if (this.done) return;
    this.done = true;
    this.stopped.push(text);
    if (text) this.show(text);
    this.end();
  }
  // The transfer confirmed: the protocol calls `completed`, then the connection ends.
  complete(kind: 'sent' | 'received' = 'sent'): void {
    this.options.completed?.(kind);
    this.stop();
  }
}
