"""The double's model routes: the service's paths answered from `double.model`."""

from __future__ import annotations

import json
import time

from double import Answer, Double, Request

PAGE_SIZE = 50


def _now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime())


def _query(request: Request, key: str) -> list:
    return [value for name, value in request.query if name == key]


def _paged(items: list, request: Request, page_size: int | None = None) -> Answer:
    """One page of `items`: `next_cursor` is a JSON text holding the offset, `limit` the size."""
    start = 0
    cursor = _query(request, "next_cursor")
    if cursor:
        try:
            start = int(json.loads(cursor[0]))
        except (ValueError, TypeError):
            return _invalid("next_cursor", "invalid cursor")
    size = page_size or PAGE_SIZE
    limit = _query(request, "limit")
    if limit:
        try:
            size = int(limit[0])
        except ValueError:
            return _invalid("limit", "Input should be a valid integer")
        if size < 1:
            return _invalid("limit", "Input should be greater than or equal to 1")
    page = items[start : start + size]
    rest = start + size < len(items)
    return Answer(200, {"data": page, "next_cursor": str(start + size) if rest else None})


def _invalid(field: str, message: str, kind: str = "value_error", place: str = "query") -> Answer:
    detail = [{"loc": [place, field], "msg": message, "type": kind}]
    return Answer(422, {"detail": detail})


def _missing(field: str, place: str = "query") -> Answer:
    return _invalid(field, "Field required", "missing", place)


def _project_scoped(items: list, request: Request) -> list:
    project = _query(request, "project")
    return [item for item in items if not project or item.get("project") == project[0]]


def _requires_project(handler):
    """The routes whose `project` query parameter the service requires."""

    def route(double: Double, request: Request) -> Answer:
        if not _query(request, "project"):
            return _missing("project")
        return handler(double, request)

    return route


def _sorted(items: list, request: Request) -> Answer | list:
    """`sort_by` (a record key) and `sort_dir` (asc or desc) as the list endpoints take them."""
    direction = _query(request, "sort_dir")
    if direction and direction[0] not in ("asc", "desc"):
        return _invalid("sort_dir", "Input should be 'asc' or 'desc'", "enum")
    key = _query(request, "sort_by")
    if not key:
        return items
    return sorted(
        items, key=lambda item: str(item.get(key[0]) or ""), reverse=direction == ["desc"]
    )


def _by_qid(items: list, qid: str, what: str) -> Answer:
    for item in items:
        if item["qid"] == qid:
            return Answer(200, item)
    return Answer(404, {"detail": f"{what} not found"})


def get_bids(double: Double, request: Request) -> Answer:
    bids = _project_scoped(double.model.bids, request)
    for key in ("status", "name", "region", "instance_type"):
        wanted = _query(request, key)
        if wanted:
            bids = [b for b in bids if (b.get(key) or "") == wanted[0]] if key != "name" else [
                b for b in bids if wanted[0] in b["name"]
            ]
    bids = _sorted(bids, request)
    return bids if isinstance(bids, Answer) else _paged(bids, request, double.model.page_size)


def get_bid(double: Double, request: Request) -> Answer:
    """One bid; a bid in `allocate_after` turns Allocated once its count of fetches runs out."""
    qid = request.params["bid"]
    model = double.model
    if qid in model.allocate_after:
        model.allocate_after[qid] -= 1
        if model.allocate_after[qid] <= 0:
            del model.allocate_after[qid]
            for bid in model.bids:
                if bid["qid"] == qid:
                    bid["status"] = "Allocated"
    return _by_qid(model.bids, qid, "Bid")


def _reveal_ssh_destinations(model, instances: list) -> None:
    """Counts one listed page for each instance of `ssh_after` on it; at zero its destination
    appears (in this answer already)."""
    for instance in instances:
        pending = model.ssh_after.get(instance["qid"])
        if pending is None:
            continue
        left, destination = pending
        if left <= 1:
            del model.ssh_after[instance["qid"]]
            instance["ssh_destination"] = destination
        else:
            model.ssh_after[instance["qid"]] = (left - 1, destination)


def get_instances(double: Double, request: Request) -> Answer:
    instances = _project_scoped(double.model.instances, request)
    for key, field in (
        ("bid_qid_in", "bid"),
        ("reservation_qid_in", "reservation"),
        ("status_in", "status"),
        ("order_type_in", "order_type"),
    ):
        wanted = _query(request, key)
        if wanted:
            instances = [i for i in instances if i.get(field) in wanted]
    for key in ("instance_type", "region"):
        wanted = _query(request, key)
        if wanted:
            instances = [i for i in instances if i.get(key) == wanted[0]]
    instances = _sorted(instances, request)
    if isinstance(instances, Answer):
        return instances
    answer = _paged(instances, request, double.model.page_size)
    if answer.status == 200:
        _reveal_ssh_destinations(double.model, answer.body["data"])
    return answer


CREATE_BID_FIELDS = (
    "project",
    "region",
    "instance_type",
    "limit_price",
    "instance_quantity",
    "name",
    "launch_specification",
)


def create_bid(double: Double, request: Request) -> Answer:
    try:
        body = json.loads(request.body)
    except ValueError:
        return Answer(422, {"detail": [{"loc": ["body"], "msg": "invalid JSON", "type": "json"}]})
    if not isinstance(body, dict):
        return _invalid("body", "Input should be a valid dictionary", "dict_type", "body")
    for name in CREATE_BID_FIELDS:
        if name not in body:
            return _missing(name, "body")
    n = len(double.model.bids) + 1
    bid = {
        "qid": f"bid_{n:04d}",
        "name": body.get("name") or f"bid-{n}",
        "project": body.get("project"),
        "created_by": double.model.me["qid"],
        "created_at": _now(),
        "deactivated_at": None,
        "limit_price": body.get("limit_price"),
        "instance_quantity": body.get("instance_quantity", 1),
        "instance_type": body.get("instance_type"),
        "region": body.get("region"),
        "instances": [],
        "launch_specification": body.get("launch_specification")
        or {"volumes": [], "ssh_keys": []},
        "status": "Open",
    }
    double.model.bids.append(bid)
    return Answer(200, bid)


def cancel_bid(double: Double, request: Request) -> Answer:
    for bid in double.model.bids:
        if bid["qid"] == request.params["bid"]:
            bid["status"] = "Terminated"
            bid["deactivated_at"] = _now()
            return Answer(200, {})
    return Answer(404, {"detail": "Bid not found"})


def billing_check(double: Double, request: Request) -> Answer:
    # The user by id or QID: both name the current user.
    if request.params["user"] not in (double.model.me.get("id"), double.model.me.get("qid")):
        return Answer(404, {"detail": "User not found"})
    return Answer(200, double.model.billing)


def install(double: Double) -> None:
    m = lambda attr: (lambda d, r: Answer(200, getattr(d.model, attr)))  # noqa: E731
    double.route("GET", "/v2/me", m("me"))
    double.route("GET", "/v2/me/teammates", m("teammates"))
    double.route("GET", "/v2/projects", m("projects"))
    double.route(
        "GET",
        "/v2/ssh-keys",
        _requires_project(lambda d, r: Answer(200, _project_scoped(d.model.ssh_keys, r))),
    )
    double.route("GET", "/v2/instances", _requires_project(get_instances))
    double.route("GET", "/v2/instance-types", m("instance_types"))
    double.route(
        "GET",
        "/v2/kubernetes/clusters",
        _requires_project(lambda d, r: Answer(200, _project_scoped(d.model.clusters, r))),
    )
    double.route(
        "GET",
        "/v2/kubernetes/clusters/{cluster}",
        lambda d, r: _by_qid(d.model.clusters, r.params["cluster"], "Cluster"),
    )
    double.route("GET", "/v2/spot/bids", get_bids)
    double.route("POST", "/v2/spot/bids", create_bid)
    double.route("GET", "/v2/spot/bids/{bid}", get_bid)
    double.route("DELETE", "/v2/spot/bids/{bid}", cancel_bid)
    double.route("GET", "/v2/spot/availability", m("availability"))
    double.route("GET", "/users/{user}/billing_check", billing_check)
