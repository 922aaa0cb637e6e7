"""Sample data for the demo: a project, keys, types with prices, bids, instances and a cluster."""

from __future__ import annotations


def fill(model) -> None:
    project = "proj_0001"
    model.me = {
        "id": "u-0001",
        "qid": "user_0001",
        "email": "ada@example.com",
        "user_name": "Ada",
        "organization_id": "org-0001",
        "organization_role": "admin",
    }
    model.teammates = [
        {
            "id": "u-0002",
            "qid": "user_0002",
            "user_name": "Grace",
            "email": "grace@example.com",
            "organization_role": "member",
            "project_ids": [project],
            "deactivated_at": None,
        }
    ]
    model.projects = [
        {"qid": project, "name": "research", "created_at": "2026-01-05T09:00:00+00:00"},
        {"qid": "proj_0002", "name": "staging", "created_at": "2026-03-01T09:00:00+00:00"},
    ]
    model.ssh_keys = [
        {
            "qid": "sshkey_0001",
            "name": "laptop",
            "project": project,
            "public_key": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDemoDemoDemoDemoDemoDemoDemoDemoDemo ada@laptop",
            "created_at": "2026-01-05T09:10:00+00:00",
            "required": False,
        }
    ]
    types = [
        ("it_a100x8", "8xA100", 8, "A100", 80, 96, 1000),
        ("it_h100x8", "8xH100", 8, "H100", 80, 192, 2000),
        ("it_a100x1", "1xA100", 1, "A100", 80, 12, 500),
    ]
    model.instance_types = [
        {
            "qid": qid,
            "name": name,
            "num_cpus": cpus,
            "cpu_type": "EPYC",
            "ram_gb": 128 * gpus,
            "num_gpus": gpus,
            "gpu_type": gpu,
            "gpu_memory_gb": memory,
            "gpu_socket": "SXM",
            "local_storage_gb": storage,
            "network_type": "InfiniBand" if gpus == 8 else None,
            "ib_count": 8 if gpus == 8 else 0,
            "bridge_count": 0,
        }
        for qid, name, gpus, gpu, memory, cpus, storage in types
    ]
    prices = {"it_a100x8": ("9.60", "8.80"), "it_h100x8": ("19.20", None), "it_a100x1": ("1.20", "1.10")}
    model.availability = [
        {
            "qid": f"auc_{qid}_{region}",
            "instance_type": qid,
            "region": region,
            "capacity": capacity,
            "last_instance_price": prices[qid][0],
            "lowest_allocated_price": prices[qid][1],
            "adjustable_memory": False,
            "default_image_version": None,
        }
        for qid in prices
        for region, capacity in (("us-central1-a", 4), ("eu-west1-b", 0))
    ]
    model.bids = []
    model.instances = []
    for n, (name, status, qid_type, count) in enumerate(
        [
            ("train-llm", "Allocated", "it_h100x8", 2),
            ("eval-sweep", "Open", "it_a100x8", 1),
            ("old-run", "Terminated", "it_a100x1", 1),
        ],
        start=1,
    ):
        bid = {
            "qid": f"bid_{n:04d}",
            "name": name,
            "project": project,
            "created_by": "user_0001" if n != 2 else "user_0002",
            "created_at": f"2026-12-0{n}T10:00:00+00:00",
            "deactivated_at": "2026-12-05T10:00:00+00:00" if status == "Terminated" else None,
            "limit_price": "25.00",
            "instance_quantity": count,
            "instance_type": qid_type,
            "region": "us-central1-a",
            "instances": [],
            "launch_specification": {
                "volumes": [],
                "ssh_keys": ["sshkey_0001"],
                "startup_script": None,
                "kubernetes_cluster": None,
                "image_version": None,
                "memory_gb": None,
            },
            "status": status,
        }
        if status == "Allocated":
            for i in range(count):
                instance = {
                    "qid": f"inst_{n:02d}{i:02d}",
                    "name": f"{name}-{i}",
                    "project": project,
                    "created_at": bid["created_at"],
                    "created_by": bid["created_by"],
                    "instance_type": qid_type,
                    "region": "us-central1-a",
                    "bid": bid["qid"],
                    "reservation": None,
                    "ssh_destination": f"10.0.0.{10 + i}",
                    "private_ip": f"10.0.0.{10 + i}",
                    "status": "STATUS_RUNNING",
                }
                model.instances.append(instance)
                bid["instances"].append(instance["qid"])
        model.bids.append(bid)
    model.clusters = [
        {
            "qid": "clust_0001",
            "project": project,
            "name": "k8s-research",
            "region": "us-central1-a",
            "created_at": "2026-11-20T08:00:00+00:00",
            "kube_host": "203.0.113.10",
            "ssh_keys": ["sshkey_0001"],
            "instances": [],
            "join_command": None,
            "status": "Available",
            "deleted_at": None,
            "k8s_version": "1.31",
            "user_qid": "user_0001",
        }
    ]
