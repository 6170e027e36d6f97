"""One Instrument shared by threads: each call's error report stays its own, snapshots stay whole."""
import threading

import kt5810

ROUNDS = 40


def test_threads_share_a_session(emulator, inst):
    currents = {1: 1.5, 2: 2.5, 3: 3.5}
    for number, current in currents.items():
        inst.channel(number).cc_charge(current=current, until_voltage=60)
        inst.channel(number).output = kt5810.OutputState.ON
    inst.sync()
    emulator.step(10)
    failures = []

    def measure(number):
        for _ in range(ROUNDS):
            m = inst.channel(number).measure()
            if (m.current, m.time, m.operation_mode) != (currents[number], 10.0, kt5810.OperationMode.RUN):
                failures.append((number, m))

    def refuse():
        for _ in range(ROUNDS):
            try:
                inst.channel(1).cc_charge(current=1e6, until_voltage=60)
                failures.append("accepted 1e6 A")
            except kt5810.OutOfRangeError as error:
                if str(error) != "Current 1e6 A is out of range [0, 400] A on CH1" or error.elaboration != (
                        "Current Level"):
                    failures.append(str(error))

    threads = [threading.Thread(target=measure, args=(n,)) for n in currents] + [threading.Thread(target=refuse)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert failures == []
    assert not any(thread.is_alive() for thread in threads)


def test_measure_holds_the_sessions_lock_for_its_whole_snapshot(inst):
    # While another thread holds the session, a snapshot waits for it rather than going between its calls.
    done = threading.Event()
    with inst._lock:
        thread = threading.Thread(target=lambda: (inst.channel(1).measure(), done.set()))
        thread.start()
        assert not done.wait(0.3)
    assert done.wait(10)
    thread.join(10)
