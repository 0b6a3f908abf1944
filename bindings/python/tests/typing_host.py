"""A host the type checker reads, never runs: the lines marked "refused" must be errors and
nothing else may be (typing_check.sh)."""

import vlqx7310


async def host(session: vlqx7310.Session) -> None:
    session.sign(output_folder="signatures", width=400, svg=True, timeout=5.0)
    session.start_sign(output_folder="signatures", document=None)
    await session.sign_async(output_folder="signatures", reason="approval")
    session.sign(output_folder=3)  # refused
    session.start_sign(output_folder="x", width="wide")  # refused
    await session.sign_async(output_folder="x", colour=1)  # refused
