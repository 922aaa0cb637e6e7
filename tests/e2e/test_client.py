"""The service client against the double: every operation's request and decoded result, the
frame's refusals and error texts, the engine's connection handling and cancellation. Driven
through `client_probe`, which builds its client with `create_api_client` like the commands."""

from __future__ import annotations

import json
import subprocess

import pytest

from conftest import BUILD, Answer

PROBE = BUILD / "client_probe"
PROJECT = "proj_0001"


@pytest.fixture
def probe(cv, sample_double):
    cv.use(sample_double, PROJECT)

    def run(*args: str, timeout: float = 30) -> dict:
        done = subprocess.run(
            [str(PROBE), *args], env=cv.env, capture_output=True, text=True, timeout=timeout
        )
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    def call(op: str, timeout: float = 30, **spec) -> dict:
        return run("call", json.dumps({"op": op, **spec}), timeout=timeout)

    run.call = call
    run.double = sample_double
    run.env = cv.env
    return run


def _targets(double) -> list:
    return [(r.method, r.target) for r in double.log]


# One row per operation: its arguments, the request it sends, how its result begins, and the
# model text of its refusals.
OPERATIONS = [
    ("get_me", {}, "GET", "/v2/me", "MeResponse { id: ", "models::MeResponse"),
    (
        "get_my_teammates",
        {},
        "GET",
        "/v2/me/teammates",
        '[TeammateResponse { id: "u-0002"',
        "Vec&lt;models::TeammateResponse&gt;",
    ),
    (
        "get_projects",
        {},
        "GET",
        "/v2/projects",
        '[ProjectModel { qid: "proj_0001", name: "research"',
        "Vec&lt;models::ProjectModel&gt;",
    ),
    (
        "get_ssh_keys",
        {},
        "GET",
        "/v2/ssh-keys?project=proj_0001",
        '[NewSshKeyModel { qid: "sshkey_0001"',
        "Vec&lt;models::NewSshKeyModel&gt;",
    ),
    (
        "get_instances",
        {},
        "GET",
        "/v2/instances?project=proj_0001",
        "GetInstancesResponse { data: [InstanceModel {",
        "models::GetInstancesResponse",
    ),
    (
        "get_instance_types",
        {},
        "GET",
        "/v2/instance-types",
        '[InstanceTypeModel { qid: "it_a100x8"',
        "Vec&lt;models::InstanceTypeModel&gt;",
    ),
    (
        "get_kubernetes_clusters",
        {},
        "GET",
        "/v2/kubernetes/clusters?project=proj_0001",
        '[KubernetesClusterModel { qid: "clust_0001"',
        "Vec&lt;models::KubernetesClusterModel&gt;",
    ),
    (
        "get_kubernetes_cluster",
        {"cluster_qid": "clust_0001"},
        "GET",
        "/v2/kubernetes/clusters/clust_0001",
        'KubernetesClusterModel { qid: "clust_0001"',
        "models::KubernetesClusterModel",
    ),
    (
        "get_bids",
        {},
        "GET",
        "/v2/spot/bids",
        'GetBidsResponse { data: [BidModel { qid: "bid_0001"',
        "models::GetBidsResponse",
    ),
    (
        "get_bid",
        {"bid_qid": "bid_0001"},
        "GET",
        "/v2/spot/bids/bid_0001",
        'BidModel { qid: "bid_0001"',
        "models::BidModel",
    ),
    (
        "create_bid",
        {
            "region": "us-central1-a",
            "instance_type": "it_a100x8",
            "price": 9.5,
            "name": "corv-test",
            "ssh_keys": ["sshkey_0001"],
        },
        "POST",
        "/v2/spot/bids",
        'BidModel { qid: "bid_0004", name: "corv-test"',
        "models::BidModel",
    ),
    ("cancel_bid", {"bid_qid": "bid_0001"}, "DELETE", "/v2/spot/bids/bid_0001", "()", None),
    (
        "get_auctions",
        {},
        "GET",
        "/v2/spot/availability",
        '[AuctionModel { qid: "auc_it_a100x8_us-central1-a"',
        "Vec&lt;models::AuctionModel&gt;",
    ),
]


@pytest.mark.parametrize("op,args,method,target,result,model", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_operation_request_and_result(probe, op, args, method, target, result, model):
    out = probe.call(op, args=args)
    assert out["ok"].startswith(result), out
    assert _targets(probe.double) == [(method, target)]


@pytest.mark.parametrize(
    "op,args,method,target,result,model",
    [o for o in OPERATIONS if o[5]],
    ids=[o[0] for o in OPERATIONS if o[5]],
)
def test_operation_refuses_text_and_other_content_types(
    probe, op, args, method, target, result, model
):
    path = target.split("?")[0]
    # Valid JSON in the body changes nothing: the content type decides.
    probe.double.script(method, path, Answer(200, "[]", content_type="text/plain", times=1))
    probe.double.script(method, path, Answer(200, "[]", content_type=None, times=1))
    text = probe.call(op, args=args)["debug"]
    missing = probe.call(op, args=args)["debug"]
    assert text == (
        "Decode(Error(\"Received `text/plain` content type response that cannot be converted "
        f'to `{model}`", line: 0, column: 0))'
    )
    assert missing == (
        "Decode(Error(\"Received `application/octet-stream` content type response that cannot "
        f'be converted to `{model}`", line: 0, column: 0))'
    )


def test_body_and_headers_of_the_post(probe):
    probe.call("create_bid", args=OPERATIONS[10][1])
    (request,) = probe.double.requests("POST", "/v2/spot/bids")
    names = [name.lower() for name, _ in request.headers]
    ours = [n for n in names if n in ("user-agent", "authorization", "content-type")]
    assert ours == ["user-agent", "authorization", "content-type"]
    assert request.header("user-agent") == "corv/0.1.0"
    assert request.header("authorization") == "Bearer cv-test-key"
    assert request.header("content-type") == "application/json"
    assert "expect" not in names
    assert request.body == (
        b'{"project":"proj_0001","region":"us-central1-a","instance_type":"it_a100x8",'
        b'"limit_price":"$9.50","instance_quantity":1,"name":"corv-test",'
        b'"launch_specification":{"volumes":[],"ssh_keys":["sshkey_0001"]}}'
    )


QUERIES = [
    # Every parameter given: the pairs come in parameter order.
    (
        "get_instances",
        {
            "next_cursor": "abc",
            "sort_by": "created_at",
            "sort_dir": "asc",
            "project": "proj_0001",
            "instance_type": "it_a100x8",
            "region": "us-central1-a",
            "status_in": ["STATUS_RUNNING", "STATUS_NEW"],
            "order_type_in": ["spot"],
            "bid_qid_in": ["bid_0001"],
            "reservation_qid_in": ["res_1", "res_2"],
            "limit": 7,
        },
        "/v2/instances?next_cursor=%22abc%22&sort_by=created_at&sort_dir=asc&project=proj_0001"
        "&instance_type=it_a100x8&region=us-central1-a&status_in=STATUS_RUNNING"
        "&status_in=STATUS_NEW&order_type_in=spot&bid_qid_in=bid_0001&reservation_qid_in=res_1"
        "&reservation_qid_in=res_2&limit=7",
    ),
    (
        "get_bids",
        {
            "next_cursor": "abc",
            "sort_by": "name",
            "sort_dir": "desc",
            "project": "proj_0001",
            "instance_type": "it_a100x8",
            "region": "us-central1-a",
            "status": "Open",
            "name": "train llm",
            "limit": 3,
        },
        "/v2/spot/bids?next_cursor=%22abc%22&sort_by=name&sort_dir=desc&project=proj_0001"
        "&instance_type=it_a100x8&region=us-central1-a&status=Open&name=train+llm&limit=3",
    ),
    # The instance list of a project on its second page: the cursor, then the project.
    ("get_instances", {"next_cursor": "50"}, "/v2/instances?next_cursor=%2250%22&project=proj_0001"),
    # The wait for a bid's instances: the project, then one bid pair; an empty list sends none.
    (
        "get_instances",
        {"bid_qid_in": ["bid_0001"], "status_in": []},
        "/v2/instances?project=proj_0001&bid_qid_in=bid_0001",
    ),
    (
        "get_bids",
        {"project": "proj_0001", "status": "Open", "limit": 5},
        "/v2/spot/bids?project=proj_0001&status=Open&limit=5",
    ),
    ("get_bids", {"name": "train-llm"}, "/v2/spot/bids?name=train-llm"),
    ("get_bid", {"bid_qid": "a b/c"}, "/v2/spot/bids/a+b%2Fc"),
    ("cancel_bid", {"bid_qid": "a b/c"}, "/v2/spot/bids/a+b%2Fc"),
    ("get_kubernetes_cluster", {"cluster_qid": "clust_ü"}, "/v2/kubernetes/clusters/clust_%C3%BC"),
]


@pytest.mark.parametrize("op,args,target", QUERIES)
def test_request_targets(probe, op, args, target):
    probe.call(op, args=args)
    assert [r.target for r in probe.double.log] == [target]


def test_base_path_is_used_unchanged(probe):
    probe.call("get_me", base=probe.double.url + "/")
    assert [r.target for r in probe.double.log] == ["//v2/me"]


@pytest.mark.parametrize(
    "spec",
    [
        {"token": "key\nx-injected: 1"},
        {"user_agent": "corv\r\n"},
        {"base": "127.0.0.1:1"},  # no scheme: none is guessed
        {"base": "ftp://127.0.0.1"},
    ],
)
def test_refused_before_sending(probe, spec):
    out = probe.call("get_me", **spec)
    assert out["debug"].startswith("Transport(TransportError { message: ")
    assert "key\nx" not in out["debug"] and "key\\nx" not in out["debug"]
    assert probe.double.log == []


@pytest.mark.parametrize("qid", [".", ".."])
def test_dot_path_parameters_are_refused(probe, qid):
    for op in ("get_bid", "cancel_bid"):
        out = probe.call(op, args={"bid_qid": qid})
        assert out["debug"].startswith("Transport(TransportError { message: ")
    out = probe.call("get_kubernetes_cluster", args={"cluster_qid": qid})
    assert out["debug"].startswith("Transport(")
    assert probe.double.log == []


ERRORS = [
    # Texts of the client error's examples, from real requests.
    (
        "get_bids",
        Answer(404, b'{"detail":"Not Found"}'),
        'ResponseError(ResponseContent { status: 404, content: "{\\"detail\\":\\"Not Found\\"}", '
        'entity: Some(UnknownValue(Object {"detail": String("Not Found")})) })',
        "error in response: status code 404 Not Found",
    ),
    (
        "get_bids",
        Answer(500, b"{}"),
        'ResponseError(ResponseContent { status: 500, content: "{}", '
        "entity: Some(Status422(HttpValidationError { detail: None })) })",
        "error in response: status code 500 Internal Server Error",
    ),
    (
        "get_me",
        Answer(500, b"{}"),
        'ResponseError(ResponseContent { status: 500, content: "{}", '
        "entity: Some(UnknownValue(Object {})) })",
        "error in response: status code 500 Internal Server Error",
    ),
    (
        "get_bids",
        Answer(
            422,
            b'{"detail":[{"loc":["query","limit"],"msg":"bad","type":"value_error"}]}',
        ),
        'ResponseError(ResponseContent { status: 422, content: "{\\"detail\\":[{\\"loc\\":'
        '[\\"query\\",\\"limit\\"],\\"msg\\":\\"bad\\",\\"type\\":\\"value_error\\"}]}", '
        'entity: Some(Status422(HttpValidationError { detail: Some([ValidationError { loc: '
        '[String("query"), String("limit")], msg: "bad", type: "value_error" }]) })) })',
        "error in response: status code 422 Unprocessable Entity",
    ),
    (
        "get_projects",
        Answer(502, "<html>\n<b>Bad gateway</b></html>", content_type="text/html"),
        'ResponseError(ResponseContent { status: 502, content: "<html>\\n<b>Bad gateway</b>'
        '</html>", entity: None })',
        "error in response: status code 502 Bad Gateway",
    ),
    (
        "get_me",
        Answer(499, b""),
        'ResponseError(ResponseContent { status: 499, content: "", entity: None })',
        "error in response: status code 499 <unknown status code>",
    ),
    # Invalid UTF-8 in a body is replaced, never refused.
    (
        "get_me",
        Answer(500, b"bad \xff\xfe byte"),
        'ResponseError(ResponseContent { status: 500, content: "bad \ufffd\ufffd byte", '
        "entity: None })",
        "error in response: status code 500 Internal Server Error",
    ),
]


@pytest.mark.parametrize("op,answer,debug,display", ERRORS)
def test_error_statuses(probe, op, answer, debug, display):
    probe.double.script("GET", OPERATION_PATHS[op], answer)
    out = probe.call(op)
    assert (out["debug"], out["display"]) == (debug, display)
    assert out["cli_error"] == debug
    assert out["api_error_text"] == f"HTTP {answer.status} from API"


OPERATION_PATHS = {o[0]: o[3].split("?")[0] for o in OPERATIONS}


def test_wrong_key_is_401(probe):
    out = probe.call("get_me", token="wrong")
    assert out["display"] == "error in response: status code 401 Unauthorized"
    assert out["debug"].startswith("ResponseError(ResponseContent { status: 401,")
    assert out["api_error_text"] == "HTTP 401 from API"


@pytest.mark.parametrize(
    "answer,debug",
    [
        # Valid JSON without the required `qid`.
        (
            Answer(200, b'{"id":"u-1"}'),
            'Decode(Error("missing field `qid`", line: 1, column: 12))',
        ),
        (
            Answer(204, b"", content_type="application/json"),
            'Decode(Error("EOF while parsing a value", line: 1, column: 0))',
        ),
        # A content type with a byte outside visible ASCII counts as missing.
        (
            Answer(200, b"{}", content_type="application/json\xff"),
            "Decode(Error(\"Received `application/octet-stream` content type response that "
            'cannot be converted to `models::MeResponse`", line: 0, column: 0))',
        ),
        # The first content-type header decides, not the last.
        (
            Answer(200, b"{}", content_type="text/html", headers=[("content-type", "application/json")]),
            "Decode(Error(\"Received `text/html` content type response that cannot be converted "
            'to `models::MeResponse`", line: 0, column: 0))',
        ),
    ],
)
def test_success_bodies_that_do_not_decode(probe, answer, debug):
    probe.double.script("GET", "/v2/me", answer)
    out = probe.call("get_me")
    assert out["debug"] == debug
    assert out["api_error_text"] == out["display"]


@pytest.mark.parametrize("status", [399, 600])
def test_statuses_outside_400_to_599_are_successes(probe, status):
    probe.double.script("GET", "/v2/projects", Answer(status, b"[]"))
    assert probe.call("get_projects")["ok"] == "[]"


def test_transport_failures(probe):
    probe.double.script("GET", "/v2/me", Answer(200, b'{"id":"u-1","qid":"q"}', truncate=5))
    truncated = probe.call("get_me")
    refused = probe.call("get_me", base="http://127.0.0.1:1")
    for out in (truncated, refused):
        assert out["debug"].startswith("Transport(TransportError { message: \"")
        assert out["display"].startswith("error in curl: ")
        assert out["api_error_text"] == out["display"]
        assert out["cli_error"] == out["debug"]


def test_delete_does_not_read_a_success_body(probe):
    probe.double.script("DELETE", "/v2/spot/bids/bid_0001", Answer(200, b"not json", endless=True))
    out = probe.call("cancel_bid", args={"bid_qid": "bid_0001"}, timeout=10)
    assert out["ok"] == "()"
    assert out["total_millis"] < 2000


def test_delete_reads_an_error_body(probe):
    probe.double.script("DELETE", "/v2/spot/bids/bid_9", Answer(404, b'{"detail":"Bid not found"}'))
    out = probe.call("cancel_bid", args={"bid_qid": "bid_9"})
    assert out["debug"] == (
        'ResponseError(ResponseContent { status: 404, content: "{\\"detail\\":\\"Bid not found\\"}", '
        'entity: Some(UnknownValue(Object {"detail": String("Bid not found")})) })'
    )


def test_redirects_only_to_http(probe):
    double = probe.double
    double.script("GET", "/v2/me", Answer(302, b"", headers=[("location", "/v2/projects")], times=1))
    assert probe.call("get_me")["debug"].startswith("Decode(Error(")  # a list where a record was due
    assert _targets(double) == [("GET", "/v2/me"), ("GET", "/v2/projects")]
    double.script("GET", "/v2/me", Answer(302, b"", headers=[("location", "file:///etc/passwd")]))
    out = probe.call("get_me")
    assert out["debug"].startswith("Transport(")


def test_hundred_pages_on_one_connection(probe):
    double = probe.double
    double.model.bids = [dict(double.model.bids[0], qid=f"bid_{i:04d}") for i in range(100)]
    out = probe("pages", "100")
    assert (out["pages"], out["connections"]) == (100, 1)
    assert len({r.connection for r in double.log}) == 1
    assert [r.target for r in double.log][:2] == [
        "/v2/spot/bids?limit=1",
        "/v2/spot/bids?next_cursor=%221%22&limit=1",
    ]


def test_join_returns_on_first_error_while_the_other_request_hangs(probe):
    probe.double.script("GET", "/v2/me", Answer(500, b"{}", delay_head=0.1))
    probe.double.script("GET", "/v2/projects", Answer(200, b"[]", delay_head=10))
    out = probe("join-ops", timeout=8)
    assert out["first"] == 0
    assert out["first_error"].startswith("ResponseError(ResponseContent { status: 500")
    assert out["projects_failed"]  # cancelled
    assert out["millis"] < 1000
    assert out["total_millis"] < 1500


def test_join_first_error_drops_the_hanging_member(probe):
    probe.double.script("GET", "/v2/me", Answer(500, b"{}", delay_head=0.1))
    probe.double.script("GET", "/v2/projects", Answer(200, b"[]", delay_head=10))
    out = probe("join-first-error-ops", timeout=8)
    assert out["error"].startswith("ResponseError(ResponseContent { status: 500")
    assert out["millis"] < 1000
    assert out["total_millis"] < 1500
    assert len(probe.double.requests("GET", "/v2/projects")) == 1


def test_runtime_shutdown_abandons_a_hanging_request(probe):
    probe.double.script("GET", "/hang", Answer(200, b"{}", delay_head=10))
    out = probe("abandon", probe.double.url + "/hang", timeout=8)
    assert out["total_millis"] < 1500
    assert len(probe.double.requests("GET", "/hang")) == 1


def test_trace_log_never_shows_the_key(probe):
    probe.env["CORVANE_CLI_LOG"] = "trace"
    done = subprocess.run(
        [str(PROBE), "call", '{"op": "get_me"}'], env=probe.env, capture_output=True, text=True
    )
    assert "TRACE _corv::http] > authorization: [redacted]" in done.stderr
    assert "cv-test-key" not in done.stderr
    assert "TRACE _corv::http] < HTTP/1.1 200 OK" in done.stderr


def test_commands_build_the_client_first(cv, double):
    out = cv.python(
        """
        from corvane import _corv
        try:
            _corv.run(["cv", "instance", "list"])
        except RuntimeError as e:
            print(repr(str(e)))
        """
    )
    assert out.stdout == "'CORVANE_API_KEY not set. Run `cv setup` to configure.'\n"
    assert out.stderr == ""
    cv.use(double)
    out = cv("k8s", "list")
    assert out.status == 0, out.stderr
    # Building the client sends nothing: the command's own listing is the first request.
    assert [r.target for r in double.log] == ["/v2/projects"]
