#!/usr/bin/env python3
"""One batch of a bench_transfer phase as both pages and the link saw it.

Usage: batch_timeline.py LOG TRACES PHASE [DELAY_MS]
LOG is bench_transfer's output, TRACES its folder of packet traces (printed at the end of the
run), PHASE e.g. raw-10ms or road-25ms. Times are ms from the sender's previous "written:".
The trace times are when the delay took each packet (the sender's departure under the netfilter
queue; the arrival off the wire under wirefilter).
"""
import csv
import json
import sys
from collections import Counter


def timeline(log, traces, phase, delay_ms):
    sides = {}
    for line in open(log, encoding='utf-8', errors='replace'):
        words = line.split(' ', 3)
        if len(words) == 4 and words[1] == 'bench-timeline' and words[2] == phase:
            side, text = words[3].split(' ', 1)
            sides[side] = json.loads(text)
    sender, receiver = sides['sender'], sides['receiver']
    zero = sender['previousAck']
    at = lambda t: f'{t - zero:8.2f}'
    events = []
    for k, (sent, buffered) in enumerate(zip(sender['sent'], sender['bufferedAfterSend'])):
        events.append((sent, f'sender hands chunk {k + 1} to the channel (bufferedAmount {buffered})'))
    for t in sender['drained']:
        events.append((t, 'sender: bufferedAmount back at 0'))
    for k, t in enumerate(receiver['arrived']):
        events.append((t, f'receiver gets chunk {k + 1}'))
    for k, t in enumerate(receiver['stored']):
        events.append((t, f'receiver: write {k + 1} stored'))
    events.append((receiver['ack'], 'receiver sends "written:"'))
    events.append((sender['ack'], 'sender sees "written:"'))
    rows = [(float(r['at_ms']), int(r['from_port']), int(r['bytes']))
            for r in csv.DictReader(open(f'{traces}/{phase}.csv'))]
    by_port = Counter()
    for _, port, size in rows:
        by_port[port] += size
    data_port = by_port.most_common(1)[0][0]
    window = [(t, port, size) for t, port, size in rows if zero - 1 <= t <= sender['ack'] + 1]
    flights, last = [], -1e9
    for t, port, size in window:
        if port != data_port or size < 1000:
            continue
        if t - last > max(2.0, delay_ms / 2):
            flights.append([t, t, 0])
        flights[-1][1] = t
        flights[-1][2] += 1
        last = t
    for start, end, count in flights:
        events.append((start, f'link: flight of {count} data packets taken, over {end - start:.2f} ms'))
    acks = sum(1 for t, port, size in window if port != data_port)
    for t, text in sorted(events):
        print(f'{at(t)}  {text}')
    print(f'{len(flights)} flights, {sum(f[2] for f in flights)} data packets, '
          f'{acks} packets the other way in the window')


if __name__ == '__main__':
    timeline(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 10)
