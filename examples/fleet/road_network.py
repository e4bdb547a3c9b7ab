"""Routes along a fleet manager's stored paths: the examples' master controls
share it. Python 3 standard library only."""
import heapq
import math


def links_of(stations, two_way, one_way):
    """Each station's neighbours: two-way pairs both ways, one-way pairs
    from the first to the second."""
    links = {station: [] for station in stations}
    for a, b in two_way:
        links[a].append(b)
        links[b].append(a)
    for a, b in one_way:
        links[a].append(b)
    return links


def shortest_route(links, positions, start, goal):
    """Station ids from start to goal (Dijkstra over the straight lengths
    between stations), or None when the paths do not lead there. Keeps one
    predecessor per station rather than a route per queue entry: a plant's
    routes cross thousands of stations."""
    queue, before, done = [(0.0, start)], {start: None}, set()
    best = {start: 0.0}
    while queue:
        cost, station = heapq.heappop(queue)
        if station == goal:
            route = [station]
            while before[route[-1]] is not None:
                route.append(before[route[-1]])
            return route[::-1]
        if station in done:
            continue
        done.add(station)
        here = positions[station]
        for nxt in links[station]:
            there = positions[nxt]
            total = cost + math.hypot(here[0] - there[0], here[1] - there[1])
            if total < best.get(nxt, math.inf):
                best[nxt], before[nxt] = total, station
                heapq.heappush(queue, (total, nxt))
    return None
