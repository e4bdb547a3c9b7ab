"""A list of names, such as a tour's stations or a fleet's controllers, as
tolvkit's calls take it: a list or a tuple of texts.

One bare text is refused, by type and when called: Python would take
"P1" for the stations "P", "1" and "127.0.0.1:7766" for seventeen
controllers of one character each."""
from typing import Iterable, List, Tuple, Union

# Not Sequence[str]: a str is one, so a checker would let a bare text through.
Names = Union[List[str], Tuple[str, ...]]


def name_list(names: Iterable[str], what: str) -> List[str]:
    """`names` as a list; TypeError for a bare text (`what` names the
    list in the error, e.g. 'stations')."""
    if isinstance(names, (str, bytes)):
        raise TypeError("expected a list of {0}, got one text {1!r}: write [{1!r}] for one".format(what, names))
    return list(names)
